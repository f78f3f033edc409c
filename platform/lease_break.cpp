#include "platform/lease_break.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_descriptor.h"
#include "platform/retry.h"

namespace dorvex {

namespace {

int open_retrying(int dirfd, const char* name, int flags) noexcept {
    return retry_on_eintr([&] { return ::openat(dirfd, name, flags); });
}

// Whether the open file `fd` is the file `st` describes.
bool same_file(int fd, const struct stat& st) noexcept {
    struct stat now;
    return ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

}  // namespace

int open_after_lease_break(int dirfd, const char* name, int flags) noexcept {
    // A descriptor of the file itself that breaks no lease and never blocks:
    // what it names is checked, then opened again through it, so nothing
    // swapped in under the name meanwhile can be the file that is opened.
    const FileDescriptor path_fd(
        open_retrying(dirfd, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
    if (!path_fd.is_open()) return -1;
    struct stat st;
    if (::fstat(path_fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EWOULDBLOCK;  // as the first open would say
        return -1;
    }
    const int blocking = flags & ~O_NONBLOCK;
    char proc_path[40];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", path_fd.get());
    // The entry in /proc is itself a link, to be followed.
    int fd = open_retrying(AT_FDCWD, proc_path, blocking & ~O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: by name again. Only a FIFO swapped in between the check
        // above and this open could make it wait for a writer.
        fd = open_retrying(dirfd, name, blocking);
        if (fd >= 0 && !same_file(fd, st)) {
            ::close(fd);
            errno = EWOULDBLOCK;
            return -1;
        }
    }
    return fd;
}

}  // namespace dorvex
