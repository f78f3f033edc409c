// The file-system queries the directory walk and the index need: list a
// directory in the order the file system gives, classify entries (following
// symbolic links), tell identities, test existence, read small files whole,
// open a file to hash it. Work can be relative to an open directory, so that a
// path swapped meanwhile does not change what is read.
// Every failure is a SystemError naming the operation, the path and the cause.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dir_ref.h"
#include "platform/file_descriptor.h"

namespace dorvex {

// The entry type that readdir reports (d_type); a hint that may be UNKNOWN on
// file systems that do not fill it in. OTHER covers devices, FIFOs, sockets.
enum class EntryType { DIR, REG, LNK, OTHER, UNKNOWN };

struct DirEntry {
    std::string name;  // raw bytes, never "." or ".."
    EntryType type;
};

// What an entry is once symbolic links are followed. A dangling link, a link
// loop, a device, a FIFO, a socket and an entry whose type cannot be read are
// all OTHER.
enum class FileKind { DIRECTORY, REGULAR, OTHER };

struct Classification {
    FileKind kind;
    bool symlink;  // the entry itself is a symbolic link
    // A symbolic link that is not to be followed: its owner is neither root,
    // nor the user running the process, nor the owner of what it leads to.
    // Anyone may put a link to a file they cannot read into their own
    // directory; following it would read that file for them.
    bool foreign = false;
};

struct FileTime {
    std::int64_t sec;
    long nsec;  // 0 to 999999999; a time before 1970 has sec < 0
    bool operator==(const FileTime&) const = default;
};

// What fstat shows of an open file that any write to it moves: modification
// time, change time and size. Equal stamps before and after a read mean the
// read saw one state of the file (as far as the clock's grain can tell).
struct FileStamp {
    FileTime mtime;
    FileTime ctime;
    std::int64_t size;
    bool operator==(const FileStamp&) const = default;
};

// A file's identity: device and inode number.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

// Opens the directory at `path`, following links, for listing it and for
// work relative to it; fails as "open directory".
FileDescriptor open_directory(const std::string& path);

// Every entry of the open directory but "." and "..", unsorted, in readdir
// order.
std::vector<DirEntry> list_directory(const DirRef& dir);

// Classifies one entry of the open directory `dir`. Trusts the d_type hint
// for DIR, REG and OTHER and asks the file system only for links and UNKNOWN
// hints. An entry that is gone, or a link that leads nowhere, into a loop or
// where the process may not look, is OTHER; any other failure to examine it
// (a disk error) throws a SystemError naming it, for a skipped entry must
// never pass unnoticed.
Classification classify(const DirRef& dir, const DirEntry& entry);

// The identity of the open file `fd`; a failure names `path`.
FileId file_id(int fd, const std::string& path);
// The identity of `file`: of a symbolic link itself unless `follow`. A
// failure, even that it is gone, names it.
FileId file_id_at(const FileRef& file, bool follow);

// True when something is at `file`, following links: a dangling link or a
// missing path component gives false. Any other failure (permission denied on
// the way, I/O error) throws, so that an unreadable file never passes for an
// absent one.
bool exists(const FileRef& file);

// A file opened for reading and its stamp when it was opened.
struct OpenedFile {
    FileDescriptor fd;
    FileStamp stamp;
};

// Opens `name` (relative to the directory `dirfd`, or AT_FDCWD) for reading,
// following links, and makes sure it is a regular file. It never blocks (a
// FIFO or a device swapped in after listing) and, where the kernel allows it,
// does not update the access time. `path` names the file in errors, which
// read as a stat and then an open by path report them: a name that cannot be
// looked up fails as "stat", one that cannot be opened as "open", and one
// that is no longer a regular file as a vanished file ("stat …: No such file
// or directory").
OpenedFile open_regular_file(const FileRef& file);

// Asks the kernel to start reading the first `bytes` of `name` in the
// directory `dirfd` into memory, without waiting for it. Advice only: it
// never fails, never blocks on a FIFO and does not touch the access time.
void advise_will_need(int dirfd, const std::string& name, std::int64_t bytes) noexcept;

// Returns once a change of `file`'s size that is under way has finished.
// A shrinking truncation shows the new size before the new time (ext4, XFS
// and tmpfs set the time only after dropping the cached pages); it holds the
// inode lock throughout, which a direct read (ext4, XFS, btrfs) or a look for
// data (ext4, btrfs, tmpfs) has to take too. Elsewhere, or when the file
// cannot be opened, it returns at once.
void await_size_change(const FileRef& file) noexcept;

// The stamp of an open file; a failure names `path`.
FileStamp file_stamp(int fd, const std::string& path);
// The stamp of `file`, through a link; nothing when it cannot be taken.
std::optional<FileStamp> stamp_at(const FileRef& file) noexcept;
// The whole content of `file` (links followed), read as BoundedFile reads it:
// a FIFO or a device does not hang the caller, and more than `max_size` bytes
// fail with an Error naming the path and the limit.
std::string read_file_bounded(const FileRef& file, std::size_t max_size);

}  // namespace dorvex
