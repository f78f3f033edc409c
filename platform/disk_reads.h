// What the kernel tells about reads and the disk: a read that takes only what
// is in memory, and whether the calling thread has had blocks read from
// storage. Linux only.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace dorvex {

// Reads up to `n` bytes at `offset` (-1: at the file position, which it
// moves) only when they are in memory: -1 with errno EAGAIN when the disk
// would have to be waited for, or with EOPNOTSUPP where the file system
// cannot tell.
ssize_t read_if_cached(int fd, unsigned char* buf, std::size_t n, off_t offset);

// Whether the calling thread has had blocks read from storage since it last
// asked; true where the kernel does not count them per thread.
bool disk_read_since_last_asked();

}  // namespace dorvex
