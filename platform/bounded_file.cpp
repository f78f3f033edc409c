/*
 * Opens a file to be read whole and bounds how much is read. The open does not wait on a FIFO, and
 * blocking reads are then restored. A regular file's size is checked before any read and kept as a
 * hint. read_some counts every byte it returns against the same limit, so FIFOs and devices are
 * bounded too.
 */
#include "platform/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/error.h"
#include "platform/lease_break.h"
#include "platform/retry.h"

namespace dorvex {

namespace {

Error too_large(const std::string& path, std::size_t max_size) {
    return Error("read '" + path + "': larger than " + std::to_string(max_size) + " bytes");
}

}  // namespace

BoundedFile::BoundedFile(const FileRef& file, std::size_t max_size, Limit limit)
    : _path(file.path), _max_size(max_size) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; it is cleared below so
    // later reads block.
    constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    _fd = FileDescriptor(
        retry_on_eintr([&] { return ::openat(file.dirfd, file.name.c_str(), FLAGS); }));
    // A file under a lease: opened once the lease is broken.
    if (!_fd.is_open() && errno == EWOULDBLOCK)
        _fd = FileDescriptor(open_after_lease_break(file.dirfd, file.name.c_str(), FLAGS));
    if (!_fd.is_open()) throw SystemError("open", _path, errno);
    const int fd = _fd.get();
    const int flags = retry_on_eintr([fd] { return ::fcntl(fd, F_GETFL); });
    if (flags < 0 || retry_on_eintr([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) != 0)
        throw SystemError("fcntl", _path, errno);
    struct stat st;
    if (retry_on_eintr([&] { return ::fstat(fd, &st); }) != 0)
        throw SystemError("stat", _path, errno);
    // Other files keep a size hint of 0, and their limit holds only as bytes arrive in read_some.
    if (!S_ISREG(st.st_mode)) return;
    // Lifting the limit here also disables the running check in read_some for this file.
    if (limit == Limit::NOT_REGULAR) _max_size = SIZE_MAX;
    if (static_cast<std::uint64_t>(st.st_size) > _max_size) throw too_large(_path, _max_size);
    _size_hint = static_cast<std::size_t>(st.st_size);
}

std::size_t BoundedFile::read_some(char* out, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(_fd.get(), out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw SystemError("read", _path, errno);
        _done += static_cast<std::uint64_t>(got);
        // _done accumulates across calls: with a limit of 100, reads of 60 then 50 throw on the
        // second, after its bytes were already copied into out.
        if (_done > _max_size) throw too_large(_path, _max_size);
        return static_cast<std::size_t>(got);
    }
}

}  // namespace dorvex
