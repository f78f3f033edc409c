// A file to be read whole that a user may have replaced by a FIFO or a
// device. The open does not wait for a writer, so a FIFO that no process
// writes to reads as empty; the reads then block as usual, so one with a
// writer is read to its end. More than `max_size` bytes fail with an Error
// naming the path and the limit, which also ends an endless device such as
// /dev/zero; a regular file is measured before anything is read, or, for
// files whose every size is valid, not limited at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dir_ref.h"
#include "platform/file_descriptor.h"

namespace dorvex {

class BoundedFile {
  public:
    // What the limit applies to: everything, or all but regular files (a
    // file the program wrote itself must always read back).
    enum class Limit { ALL, NOT_REGULAR };

    // Opens `file`, following links. Throws SystemError, or Error when a
    // regular file is already larger than `max_size`.
    BoundedFile(const FileRef& file, std::size_t max_size, Limit limit = Limit::ALL);

    // Reads up to `n` bytes into `out`; 0 at the end of the file.
    std::size_t read_some(char* out, std::size_t n);

    // The size of a regular file, as a hint for a buffer; 0 for others.
    std::size_t size_hint() const { return _size_hint; }

  private:
    std::string _path;
    std::size_t _max_size;
    std::size_t _size_hint = 0;
    std::uint64_t _done = 0;
    FileDescriptor _fd;
};

}  // namespace dorvex
