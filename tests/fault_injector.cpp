// A library preloaded into dorvex (LD_PRELOAD) that makes one file-system
// call fail, so that a test can fail every call of a run in turn. It stands
// between the program and libc's calls on files and counts those that can
// meet the chosen fault (standard input, output and error are left alone):
//
//   DORVEX_FAULT      eio      the call fails with EIO
//                     enospc   a write, a creation or an fsync fails with ENOSPC
//                     eintr    the call fails with EINTR, as if a signal came
//                     short    a read or write moves half the bytes asked for
//                     full     from this write, creation or fsync on, all fail
//                              with ENOSPC (a disk that stays full)
//                     cleanup  this write, creation, fsync or rename fails
//                              with EIO, and so does every later removal
//   DORVEX_FAULT_AT   which counted call fails, from 1; 0 or unset: none
//   DORVEX_FAULT_LOG  a file that gets, at the end, the number of counted
//                     calls and the name of the one that failed
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind { READ, WRITE, OPEN, CREATE, STAT, SYNC, RENAME, REMOVE, CONTROL, LIST, OWNER };

enum Fault { NONE, EIO_FAULT, ENOSPC_FAULT, EINTR_FAULT, SHORT_FAULT, FULL_FAULT, CLEANUP_FAULT };

Fault g_fault = NONE;
long g_at = 0;
const char* g_log = nullptr;
std::atomic<long> g_count{0};
std::atomic<bool> g_disk_full{false};
std::atomic<bool> g_removal_fails{false};
char g_failed[128] = "";

__attribute__((constructor)) void read_settings() {
    const char* fault = std::getenv("DORVEX_FAULT");
    const char* at = std::getenv("DORVEX_FAULT_AT");
    g_log = std::getenv("DORVEX_FAULT_LOG");
    if (at != nullptr) g_at = std::atol(at);
    if (fault == nullptr) return;
    const struct {
        const char* name;
        Fault fault;
    } names[] = {{"eio", EIO_FAULT},     {"enospc", ENOSPC_FAULT}, {"eintr", EINTR_FAULT},
                 {"short", SHORT_FAULT}, {"full", FULL_FAULT},     {"cleanup", CLEANUP_FAULT}};
    for (const auto& n : names)
        if (std::strcmp(fault, n.name) == 0) g_fault = n.fault;
}

__attribute__((destructor)) void write_log() {
    if (g_log == nullptr) return;
    if (FILE* f = std::fopen(g_log, "w")) {
        std::fprintf(f, "%ld\n%s\n", g_count.load(), g_failed);
        std::fclose(f);
    }
}

bool writes(Kind kind) {
    return kind == WRITE || kind == CREATE || kind == SYNC;
}

bool counted(Kind kind) {
    switch (g_fault) {
        case NONE:
            return false;
        case EIO_FAULT:
        case EINTR_FAULT:
            return true;
        case SHORT_FAULT:
            return kind == READ || kind == WRITE;
        case ENOSPC_FAULT:
        case FULL_FAULT:
            return writes(kind);
        case CLEANUP_FAULT:
            return writes(kind) || kind == RENAME;
    }
    return false;
}

// What the call is to do: 0 to go ahead, an errno to fail with, or -1 to
// move half the bytes (short transfers only).
int decide(Kind kind, const char* what, const char* path = "") {
    if (g_disk_full && writes(kind)) return ENOSPC;
    if (g_removal_fails && kind == REMOVE) return EIO;
    if (!counted(kind)) return 0;
    if (g_count.fetch_add(1) + 1 != g_at) return 0;
    std::snprintf(g_failed, sizeof g_failed, "%s %s", what, path);
    switch (g_fault) {
        case EIO_FAULT:
            return EIO;
        case ENOSPC_FAULT:
            return ENOSPC;
        case EINTR_FAULT:
            return EINTR;
        case SHORT_FAULT:
            return -1;
        case FULL_FAULT:
            g_disk_full = true;
            return ENOSPC;
        case CLEANUP_FAULT:
            g_removal_fails = true;
            return EIO;
        case NONE:
            break;
    }
    return 0;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define REAL(name) static const auto real_##name = real<decltype(&::name)>(#name)

// Fails the call with `err` (the value each call returns on failure).
#define FAIL_WITH(err, failed) \
    do {                       \
        errno = (err);         \
        return failed;         \
    } while (0)

bool has_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int do_openat(int dirfd, const char* path, int flags, mode_t mode, const char* what) {
    REAL(openat);
    const int verdict = decide(has_mode(flags) ? CREATE : OPEN, what, path);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_openat(dirfd, path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (has_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return do_openat(AT_FDCWD, path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (has_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return do_openat(AT_FDCWD, path, flags, mode, "open");
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (has_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return do_openat(dirfd, path, flags, mode, "openat");
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (has_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return do_openat(dirfd, path, flags, mode, "openat");
}

ssize_t read(int fd, void* buf, size_t n) {
    REAL(read);
    if (fd > 2) {
        const int verdict = decide(READ, "read");
        if (verdict > 0) FAIL_WITH(verdict, -1);
        if (verdict < 0 && n > 1) n /= 2;
    }
    return real_read(fd, buf, n);
}

ssize_t preadv2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    REAL(preadv2);
    if (fd > 2) {
        const int verdict = decide(READ, "preadv2");
        if (verdict > 0) FAIL_WITH(verdict, -1);
        if (verdict < 0 && count == 1 && iov[0].iov_len > 1) {
            const struct iovec half = {iov[0].iov_base, iov[0].iov_len / 2};
            return real_preadv2(fd, &half, 1, offset, flags);
        }
    }
    return real_preadv2(fd, iov, count, offset, flags);
}

ssize_t write(int fd, const void* buf, size_t n) {
    REAL(write);
    if (fd > 2) {
        const int verdict = decide(WRITE, "write");
        if (verdict > 0) FAIL_WITH(verdict, -1);
        if (verdict < 0 && n > 1) n /= 2;
    }
    return real_write(fd, buf, n);
}

int fstat(int fd, struct stat* st) {
    REAL(fstat);
    if (fd > 2) {
        const int verdict = decide(STAT, "fstat");
        if (verdict > 0) FAIL_WITH(verdict, -1);
    }
    return real_fstat(fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    REAL(fstatat);
    const int verdict = decide(STAT, "fstatat", path);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_fstatat(dirfd, path, st, flags);
}

int stat(const char* path, struct stat* st) {
    REAL(stat);
    const int verdict = decide(STAT, "stat", path);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_stat(path, st);
}

int lstat(const char* path, struct stat* st) {
    REAL(lstat);
    const int verdict = decide(STAT, "lstat", path);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_lstat(path, st);
}

int fsync(int fd) {
    REAL(fsync);
    const int verdict = decide(SYNC, "fsync");
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_fsync(fd);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    REAL(renameat);
    const int verdict = decide(RENAME, "renameat", newpath);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_renameat(olddirfd, oldpath, newdirfd, newpath);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    const int verdict = decide(REMOVE, "unlinkat", path);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_unlinkat(dirfd, path, flags);
}

int unlink(const char* path) {
    REAL(unlink);
    const int verdict = decide(REMOVE, "unlink", path);
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_unlink(path);
}

int fcntl(int fd, int command, ...) {
    REAL(fcntl);
    va_list ap;
    va_start(ap, command);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd > 2) {
        const int verdict = decide(CONTROL, "fcntl");
        if (verdict > 0) FAIL_WITH(verdict, -1);
    }
    return real_fcntl(fd, command, arg);
}

int fcntl64(int fd, int command, ...) {
    va_list ap;
    va_start(ap, command);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl(fd, command, arg);
}

DIR* fdopendir(int fd) {
    REAL(fdopendir);
    const int verdict = decide(LIST, "fdopendir");
    if (verdict > 0) FAIL_WITH(verdict, nullptr);
    return real_fdopendir(fd);
}

struct dirent* readdir(DIR* dir) {
    REAL(readdir);
    const int verdict = decide(LIST, "readdir");
    if (verdict > 0) FAIL_WITH(verdict, nullptr);
    return real_readdir(dir);
}

struct dirent64* readdir64(DIR* dir) {
    REAL(readdir64);
    const int verdict = decide(LIST, "readdir");
    if (verdict > 0) FAIL_WITH(verdict, nullptr);
    return real_readdir64(dir);
}

int fchown(int fd, uid_t owner, gid_t group) {
    REAL(fchown);
    const int verdict = decide(OWNER, "fchown");
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_fchown(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
    REAL(fchmod);
    const int verdict = decide(OWNER, "fchmod");
    if (verdict > 0) FAIL_WITH(verdict, -1);
    return real_fchmod(fd, mode);
}

}  // extern "C"
