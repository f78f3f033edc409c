#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/bounded_file.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/lease_break.h"
#include "platform/path.h"
#include "platform/retry.h"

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

int stat_at(int dirfd, const char* name, struct stat& st, int flags) {
    return retry_on_eintr([&] { return ::fstatat(dirfd, name, &st, flags); });
}

// Failures that say what the entry is not: it is gone, or it is a link that
// leads nowhere, round in a loop or somewhere the process may not look. Any
// other failure (a disk error, no memory) says nothing about the entry.
bool tells_nothing_is_there(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EACCES || err == ENAMETOOLONG;
}

// The kind of entry that fstatat (with `flags`) could not examine, or a
// SystemError naming `path`.
FileKind kind_after_failure(int err, const std::string& path) {
    if (tells_nothing_is_there(err)) return FileKind::OTHER;
    throw SystemError("stat", path, err);
}

// A symbolic link owned by `link_owner`, followed; what leads nowhere counts
// as OTHER. The same rule as the kernel's protected_symlinks and a web
// server's "follow links if the owner matches".
Classification followed_link(int dirfd, const char* name, uid_t link_owner,
                             const std::string& path) {
    struct stat st;
    if (stat_at(dirfd, name, st, 0) != 0) return {kind_after_failure(errno, path), true};
    const bool trusted = link_owner == 0 || link_owner == ::geteuid() || link_owner == st.st_uid;
    return {kind_of(st.st_mode), true, !trusted};
}

Classification followed_link(int dirfd, const char* name, const std::string& path) {
    struct stat st;
    if (stat_at(dirfd, name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return {kind_after_failure(errno, path), true};
    if (!S_ISLNK(st.st_mode)) return {kind_of(st.st_mode), false};  // replaced meanwhile
    return followed_link(dirfd, name, st.st_uid, path);
}

// `name` is relative to `dirfd`; `path` names it in errors.
Classification classify_name(int dirfd, const char* name, EntryType type, const std::string& path) {
    switch (type) {
        case EntryType::DIR:
            return {FileKind::DIRECTORY, false};
        case EntryType::REG:
            return {FileKind::REGULAR, false};
        case EntryType::OTHER:
            return {FileKind::OTHER, false};
        case EntryType::LNK:
            return followed_link(dirfd, name, path);
        case EntryType::UNKNOWN:
            break;
    }
    struct stat st;
    if (stat_at(dirfd, name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return {kind_after_failure(errno, path), false};
    if (S_ISLNK(st.st_mode)) return followed_link(dirfd, name, st.st_uid, path);
    return {kind_of(st.st_mode), false};
}

}  // namespace

FileDescriptor open_directory(const std::string& path) {
    FileDescriptor fd(
        retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.is_open()) throw SystemError("open directory", path, errno);
    return fd;
}

std::vector<DirEntry> list_directory(const DirRef& dir) {
    const std::string& path = dir.path;
    // The stream closes its own copy of the descriptor.
    const int copy = retry_on_eintr([&] { return ::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0); });
    if (copy < 0) throw SystemError("open directory", path, errno);
    std::unique_ptr<DIR, DirCloser> stream(retry_on_eintr([&] { return ::fdopendir(copy); }));
    if (!stream) {
        const int err = errno;
        ::close(copy);
        throw SystemError("open directory", path, err);
    }
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir tells the end from an error only through errno, which
        // retry_on_eintr clears first.
        const dirent* ent = retry_on_eintr([&] { return ::readdir(stream.get()); });
        if (ent == nullptr) {
            if (errno != 0) throw SystemError("read directory", path, errno);
            return entries;
        }
        const std::string_view name(ent->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry_type(ent->d_type)});
    }
}

Classification classify(const DirRef& dir, const DirEntry& entry) {
    return classify_name(dir.fd, entry.name.c_str(), entry.type, join_path(dir.path, entry.name));
}

FileId file_id(int fd, const std::string& path) {
    struct stat st;
    if (retry_on_eintr([&] { return ::fstat(fd, &st); }) != 0)
        throw SystemError("stat", path, errno);
    return {st.st_dev, st.st_ino};
}

FileId file_id_at(const FileRef& file, bool follow) {
    struct stat st;
    if (stat_at(file.dirfd, file.name.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError("stat", file.path, errno);
    return {st.st_dev, st.st_ino};
}

bool exists(const FileRef& file) {
    struct stat st;
    if (stat_at(file.dirfd, file.name.c_str(), st, 0) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    throw SystemError("stat", file.path, errno);
}

namespace {

// O_NOATIME is refused (EPERM) on files the process does not own, unless it
// may override that; those files are opened as usual. A file under a lease
// is opened once the lease is broken, unless `wait` is false.
int open_for_reading(int dirfd, const char* name, int extra_flags, bool wait = true) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags;
    for (;;) {
        int fd = ::openat(dirfd, name, flags | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, name, flags);
        if (fd < 0 && errno == EWOULDBLOCK && wait) fd = open_after_lease_break(dirfd, name, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

FileTime time_of(const struct timespec& t) {
    return {static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

FileStamp stamp_of(const struct stat& st) {
    return {time_of(st.st_mtim), time_of(st.st_ctim), static_cast<std::int64_t>(st.st_size)};
}

// A file opened through a symbolic link: the link must be one that may be
// followed (see Classification::foreign), checked against the file actually
// opened, since the link may have been swapped for another one after the
// directory was listed. A name that is no longer a link must be the file
// opened.
void check_opened_link(int dirfd, const std::string& name, const std::string& path,
                       const struct stat& opened) {
    struct stat link;
    if (::fstatat(dirfd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError("stat", path, errno);
    if (!S_ISLNK(link.st_mode)) {
        if (link.st_dev != opened.st_dev || link.st_ino != opened.st_ino)
            throw SystemError("stat", path, ENOENT);  // replaced: gone as what was opened
        return;
    }
    if (link.st_uid != 0 && link.st_uid != ::geteuid() && link.st_uid != opened.st_uid)
        throw Error("open '" + path +
                    "': not followed: a symbolic link owned by neither root, this user nor the "
                    "owner of its target");
}

}  // namespace

OpenedFile open_regular_file(const FileRef& file) {
    const int dirfd = file.dirfd;
    const std::string& name = file.name;
    const std::string& path = file.path;
    // Without following a link first: a plain file costs nothing more.
    FileDescriptor fd(open_for_reading(dirfd, name.c_str(), O_NOFOLLOW));
    const bool via_link = !fd.is_open() && errno == ELOOP;
    if (via_link) fd = FileDescriptor(open_for_reading(dirfd, name.c_str(), 0));
    struct stat st;
    if (!fd.is_open()) {
        const int err = errno;
        if (stat_at(dirfd, name.c_str(), st, 0) != 0) throw SystemError("stat", path, errno);
        throw SystemError("open", path, err);
    }
    if (retry_on_eintr([&] { return ::fstat(fd.get(), &st); }) != 0)
        throw SystemError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) throw SystemError("stat", path, ENOENT);
    if (via_link) check_opened_link(dirfd, name, path, st);
    return {std::move(fd), stamp_of(st)};
}

void advise_will_need(int dirfd, const std::string& name, std::int64_t bytes) noexcept {
    // Advice never waits for a lease to be broken.
    FileDescriptor fd(open_for_reading(dirfd, name.c_str(), 0, false));
    if (fd.is_open()) ::posix_fadvise(fd.get(), 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
}

// A direct read of the first block bypasses the cache and takes the inode's
// I/O lock shared on ext4, XFS and btrfs; the answer does not matter.
void read_first_block_directly(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return;
    alignas(4096) unsigned char block[4096];
    retry_on_eintr([&] { return ::pread(fd, block, sizeof block, 0); });
}

void await_size_change(const FileRef& file) noexcept {
    try {
        const OpenedFile opened = open_regular_file(file);
        read_first_block_directly(opened.fd.get());
        // Looking for data takes the lock on ext4, btrfs and tmpfs (where a
        // direct read does not); its answer does not matter either (an
        // emptied file has no data).
        ::lseek(opened.fd.get(), 0, SEEK_DATA);
    } catch (const std::exception&) {
        // The reading that follows reports why the file cannot be opened.
    }
}

FileStamp file_stamp(int fd, const std::string& path) {
    struct stat st;
    if (retry_on_eintr([&] { return ::fstat(fd, &st); }) != 0)
        throw SystemError("stat", path, errno);
    return stamp_of(st);
}

std::optional<FileStamp> stamp_at(const FileRef& file) noexcept {
    struct stat st;
    if (stat_at(file.dirfd, file.name.c_str(), st, 0) != 0) return std::nullopt;
    return stamp_of(st);
}

std::string read_file_bounded(const FileRef& file, std::size_t max_size) {
    BoundedFile bounded(file, max_size);
    std::string content;
    content.reserve(bounded.size_hint());
    char buffer[65536];
    while (const std::size_t n = bounded.read_some(buffer, sizeof buffer))
        content.append(buffer, n);
    return content;
}

}  // namespace dorvex
