/*
 * Finds files under a backup root whose content has a given digest, and builds its catalogue
 * lazily on the first find. The build walks the tree once and records each regular file's path,
 * size and modification time. It takes digests from each directory's index file when the stored
 * time still matches. find returns index-vouched matches from a digest map, then hashes the
 * same-size files not vouched for under that algorithm, caching each result so a file is hashed at
 * most once per algorithm. Problems never throw out of find: they gather as warnings, which
 * take_warnings hands over and clears.
 */
#include "restore/backup_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/hashfile.h"
#include "core/index.h"
#include "core/index_file.h"
#include "platform/error.h"
#include "platform/path.h"
#include "restore/stored_digest.h"

namespace dorvex {

namespace {

// Deeper trees are not searched below this depth (each level holds a
// descriptor open); a warning names where.
constexpr int MAX_DEPTH = 256;

// The algorithm's byte comes first, so equal digest bytes under two algorithms land under
// different keys.
std::string key_of(HashAlgo algo, const std::string& digest) {
    std::string key(1, static_cast<char>(algo));
    return key.append(digest);
}

}  // namespace

BackupCatalogue::BackupCatalogue(std::string root, std::string index_filename)
    : _root(std::move(root)), _index_filename(std::move(index_filename)) {}

std::vector<std::string> BackupCatalogue::take_warnings() {
    return std::exchange(_warnings, {});
}

void BackupCatalogue::_build() {
    // Set before the walk, so a root that cannot be opened is tried, and warned about, only once.
    _built = true;
    try {
        FileDescriptor dir = open_directory(_root);
        _scan_directory(dir.get(), _root, 0);
    } catch (const Error& e) {
        _warnings.push_back(e.what());
    }
}

void BackupCatalogue::_scan_directory(int dirfd, const std::string& path, int depth) {
    const FileId id = file_id(dirfd, path);
    // _dirs_seen holds only the directories on the current path from the root: one is pushed here
    // and popped at the end. A directory reached again inside itself is therefore skipped instead
    // of walked without end.
    if (std::find(_dirs_seen.begin(), _dirs_seen.end(), id) != _dirs_seen.end()) return;
    _dirs_seen.push_back(id);
    // Scoped to this directory, so _read_index matches index entries by plain name against this
    // directory's files only.
    std::unordered_map<std::string, std::size_t> here;  // name -> file
    std::vector<std::string> subdirs;
    for (const DirEntry& entry : list_directory(dirfd, path)) {
        struct stat st;
        const std::string child = join_path(path, entry.name);
        // With AT_SYMLINK_NOFOLLOW a symlink is neither a directory nor a regular file, so links
        // are skipped.
        if (::fstatat(dirfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            _warnings.push_back(SystemError("stat", child, errno).what());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(entry.name);
        } else if (S_ISREG(st.st_mode) && entry.name != _index_filename) {
            here.emplace(entry.name, _files.size());
            _by_size[st.st_size].push_back(_files.size());
            _files.push_back(File{child,
                                  st.st_size,
                                  mod_millis(FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}),
                                  {},
                                  {},
                                  {}});
        }
    }
    _read_index(dirfd, path, here);

    for (const std::string& name : subdirs) {
        const std::string child = join_path(path, name);
        // The root is depth 0; a subdirectory that would be at depth 256 is warned about and not
        // opened.
        if (depth + 1 >= MAX_DEPTH) {
            _warnings.push_back(child + ": too deep, not searched");
            continue;
        }
        // O_NOFOLLOW makes the open fail if the name was swapped for a link after the fstatat.
        FileDescriptor sub(
            ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.is_open()) {
            _warnings.push_back(SystemError("open directory", child, errno).what());
            continue;
        }
        try {
            _scan_directory(sub.get(), child, depth + 1);
        } catch (const Error& e) {
            _warnings.push_back(e.what());
        }
    }
    _dirs_seen.pop_back();
}

void BackupCatalogue::_read_index(int dirfd, const std::string& path,
                                  std::unordered_map<std::string, std::size_t>& files) {
    const std::string index_path = join_path(path, _index_filename);
    IndexFile index;
    try {
        if (!exists_at(dirfd, _index_filename, index_path)) return;
        index = IndexFile::read(dirfd, _index_filename, index_path);
    } catch (const Error& e) {
        _warnings.push_back(std::string(e.what()) + " (its files are hashed instead)");
        return;
    }
    if (!index.intact) {
        _warnings.push_back(index_path + ": index damaged (its files are hashed instead)");
        return;
    }
    for (const auto& [name, entry] : index.entries) {
        auto it = files.find(std::string(name));
        if (it == files.end()) continue;
        const std::optional<StoredDigest> stored = stored_digest(entry);
        File& file = _files[it->second];
        // A missing or unparsable stored digest, or one recorded for another modification time, is
        // ignored; the file is then hashed if a find asks for its size.
        if (!stored || stored->mod != file.mod) continue;
        const auto a = static_cast<std::size_t>(stored->algo);
        file.digest[a] = stored->bytes;
        file.known[a] = true;
        file.vouched[a] = true;
        _by_digest[key_of(stored->algo, stored->bytes)].push_back(it->second);
    }
}

const std::string& BackupCatalogue::_digest_of(std::size_t i, HashAlgo algo) {
    File& file = _files[i];
    const auto a = static_cast<std::size_t>(algo);
    if (!file.known[a]) {
        file.known[a] = true;  // once, whether it can be read or not
        // _hashed counts every attempt, failed or not; a failed read leaves this digest empty and
        // is not retried.
        ++_hashed;
        try {
            const FileDigest d =
                hashfile_settled(AT_FDCWD, file.path, file.path, hash_algo_name(algo), nullptr);
            file.digest[a].assign(reinterpret_cast<const char*>(d.bytes), digest_size(algo));
        } catch (const Error& e) {
            _warnings.push_back(e.what());
        }
    }
    return file.digest[a];
}

std::vector<std::string> BackupCatalogue::find(HashAlgo algo, const std::string& digest,
                                               std::int64_t size) {
    if (!_built) _build();
    std::vector<std::string> found;
    // Index matches come first and are not filtered by size.
    if (auto it = _by_digest.find(key_of(algo, digest)); it != _by_digest.end())
        for (std::size_t i : it->second) found.push_back(_files[i].path);
    // A file vouched for under this algorithm is known already: only the
    // others are hashed, and those vouched for are not listed twice.
    if (auto it = _by_size.find(size); it != _by_size.end()) {
        const auto a = static_cast<std::size_t>(algo);
        // With three files of the asked size and one vouched for, only the other two are hashed. A
        // second find with the same algorithm hashes none.
        for (std::size_t i : it->second) {
            if (!_files[i].vouched[a] && _digest_of(i, algo) == digest)
                found.push_back(_files[i].path);
        }
    }
    return found;
}

}  // namespace dorvex
