#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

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

std::string read_file_bounded(const std::string& path, std::size_t max_size) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) throw SystemError("open", path, errno);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw SystemError("fcntl", path, errno);
    const auto too_large = [&] {
        return Error("read '" + path + "': larger than " + std::to_string(max_size) + " bytes");
    };
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw SystemError("stat", path, errno);
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_size) throw too_large();

    std::string content;
    if (S_ISREG(st.st_mode)) content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("read", path, errno);
        if (n == 0) return content;
        if (static_cast<std::size_t>(n) > max_size - content.size()) throw too_large();
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace dorvex
