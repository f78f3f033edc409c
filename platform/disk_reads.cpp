#include "platform/disk_reads.h"

#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <optional>

namespace dorvex {

namespace {

// Blocks this thread has had read from storage, where the kernel counts them
// per thread (task I/O accounting, shown in /proc/self/io); else none.
std::optional<long> blocks_read() {
    static const bool counted = ::access("/proc/self/io", F_OK) == 0;
    rusage usage;
    if (!counted || ::getrusage(RUSAGE_THREAD, &usage) != 0) return std::nullopt;
    return usage.ru_inblock;
}

}  // namespace

ssize_t read_if_cached(int fd, unsigned char* buf, std::size_t n, off_t offset) {
    iovec iov{buf, n};
    return ::preadv2(fd, &iov, 1, offset, RWF_NOWAIT);
}

// The count is the kernel's, per thread, so what was seen last is too.
bool disk_read_since_last_asked() {
    thread_local long seen = 0;
    const std::optional<long> now = blocks_read();
    if (!now) return true;
    const bool more = *now > seen;
    seen = *now;
    return more;
}

}  // namespace dorvex
