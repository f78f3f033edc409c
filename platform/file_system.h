// The file-system queries the directory walk and the index need: list a
// directory in the order the file system gives, classify entries (following
// symbolic links), test existence, read modification times and whole files.
// Every failure is a SystemError naming the operation, the path and the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
};

struct FileTime {
    std::int64_t sec;
    long nsec;  // 0 to 999999999; a time before 1970 has sec < 0
};

// Every entry but "." and "..", unsorted, in readdir order.
std::vector<DirEntry> list_directory(const std::string& path);

// Classifies one entry of the directory `dirpath`. Trusts the d_type hint for
// DIR, REG and OTHER and asks the file system only for links and UNKNOWN
// hints; never throws, an entry that cannot be examined is OTHER.
Classification classify(const std::string& dirpath, const DirEntry& entry);

// True when something is at `path`, following links: a dangling link or a
// missing path component gives false. Any other failure (permission denied on
// the way, I/O error) throws, so that an unreadable file never passes for an
// absent one.
bool exists(const std::string& path);

// Modification time of what `path` names, following links.
FileTime modification_time(const std::string& path);

// The whole content of the file, following links. A directory fails with
// EISDIR at the first read.
std::string read_file(const std::string& path);

// The whole content of what `path` names (links followed), for files that a
// user may have replaced by a FIFO or a device. The open does not wait for a
// writer, so a FIFO that no process writes to reads as empty; the reads then
// block as usual, so one with a writer is read to its end. More than
// `max_size` bytes fail with an Error naming the path and the limit, which
// also ends an endless device such as /dev/zero.
std::string read_file_bounded(const std::string& path, std::size_t max_size);

}  // namespace dorvex
