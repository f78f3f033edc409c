#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/path.h"

namespace dorvex {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryType entry_type(unsigned char d_type) {
    switch (d_type) {
        case DT_DIR:
            return EntryType::DIR;
        case DT_REG:
            return EntryType::REG;
        case DT_LNK:
            return EntryType::LNK;
        case DT_UNKNOWN:
            return EntryType::UNKNOWN;
        default:
            return EntryType::OTHER;
    }
}

FileKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return FileKind::DIRECTORY;
    if (S_ISREG(mode)) return FileKind::REGULAR;
    return FileKind::OTHER;
}

// Following links; whatever cannot be resolved counts as OTHER.
FileKind followed_kind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return FileKind::OTHER;
    return kind_of(st.st_mode);
}

}  // namespace

std::vector<DirEntry> list_directory(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) throw SystemError("open directory", path, errno);
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;  // readdir tells the end from an error only through errno
        const dirent* ent = ::readdir(dir.get());
        if (ent == nullptr) {
            if (errno != 0) throw SystemError("read directory", path, errno);
            return entries;
        }
        const std::string_view name(ent->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry_type(ent->d_type)});
    }
}

Classification classify(const std::string& dirpath, const DirEntry& entry) {
    switch (entry.type) {
        case EntryType::DIR:
            return {FileKind::DIRECTORY, false};
        case EntryType::REG:
            return {FileKind::REGULAR, false};
        case EntryType::OTHER:
            return {FileKind::OTHER, false};
        case EntryType::LNK:
            return {followed_kind(join_path(dirpath, entry.name)), true};
        case EntryType::UNKNOWN:
            break;
    }
    const std::string path = join_path(dirpath, entry.name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {FileKind::OTHER, false};
    if (S_ISLNK(st.st_mode)) return {followed_kind(path), true};
    return {kind_of(st.st_mode), false};
}

bool exists(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    throw SystemError("stat", path, errno);
}

FileTime modification_time(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw SystemError("stat", path, errno);
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

std::string read_file(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) throw SystemError("open", path, errno);
    std::string content;
    // The size fills the buffer in one go; what follows it (files in /proc
    // report 0, and a file may grow while it is read) goes through a small
    // buffer, so the string never doubles just to find the end.
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < content.size()) {
            const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw SystemError("read", path, errno);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < content.size()) {
            content.resize(got);
            return content;
        }
    }
    char tail[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), tail, sizeof tail);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("read", path, errno);
        if (n == 0) return content;
        content.append(tail, static_cast<std::size_t>(n));
    }
}

namespace {

// O_NOATIME is refused (EPERM) on files the process does not own, unless it
// may override that; those files are opened as usual.
int open_for_reading(int dirfd, const char* name) {
    constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    for (;;) {
        int fd = ::openat(dirfd, name, FLAGS | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, name, FLAGS);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

FileTime time_of(const struct timespec& t) {
    return {static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

FileStamp stamp_of(const struct stat& st) {
    return {time_of(st.st_mtim), time_of(st.st_ctim), static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

OpenedFile open_regular_file(int dirfd, const std::string& name, const std::string& path) {
    FileDescriptor fd(open_for_reading(dirfd, name.c_str()));
    struct stat st;
    if (!fd.is_open()) {
        const int err = errno;
        if (::fstatat(dirfd, name.c_str(), &st, 0) != 0) throw SystemError("stat", path, errno);
        throw SystemError("open", path, err);
    }
    if (::fstat(fd.get(), &st) != 0) throw SystemError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) throw SystemError("stat", path, ENOENT);
    return {std::move(fd), stamp_of(st)};
}

FileStamp file_stamp(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw SystemError("stat", path, errno);
    return stamp_of(st);
}

}  // namespace dorvex
