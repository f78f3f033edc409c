/*
 * Catalogues a backup tree so that files with a given digest can be found. The first find calls
 * _build, which runs a TreeScan whose per-directory callback, _add_directory, stats each listed
 * file, takes digests from current entries of intact indexes, and appends the files to the shared
 * tables under the mutex. find returns the vouched matches from _by_digest, followed by unvouched
 * files of the same size whose digest, computed lazily and cached by _digest_of, equals the one
 * asked for. Scan messages, stat failures, index problems and hashing failures are kept as
 * warnings for take_warnings.
 */
#include "core/backup_catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/hashfile.h"
#include "core/index.h"
#include "core/stored_digest.h"
#include "platform/error.h"
#include "platform/path.h"

namespace dorvex {

namespace {

// The algorithm is a single leading byte, so equal digest bytes under different algorithms never
// share a key.
std::string key_of(HashAlgo algo, const std::string& digest) {
    std::string key(1, static_cast<char>(algo));
    return key.append(digest);
}

}  // namespace

BackupCatalogue::BackupCatalogue(std::string root, const Settings& settings)
    : _root(std::move(root)), _settings(settings) {}

std::vector<std::string> BackupCatalogue::take_warnings() {
    std::lock_guard lock(_mutex);
    return std::exchange(_warnings, {});
}

void BackupCatalogue::_warn(std::string message) {
    std::lock_guard lock(_mutex);
    _warnings.push_back(std::move(message));
}

void BackupCatalogue::_build() {
    // This is set before the walk, so a scan that throws is not started again by a later find.
    _built = true;
    TreeScan scan(
        _settings, [this](ScanDir& dir) { _add_directory(dir); },
        [this](const std::string& path, const std::string& message) {
            // The scan's messages for a directory already name it mostly;
            // the path keeps those that do not from being anonymous.
            _warn(message.find(path) == std::string::npos ? path + ": " + message : message);
        });
    scan.run({_root});
}

void BackupCatalogue::_add_directory(ScanDir& dir) {
    struct Found {
        File file;
        std::string name;
    };
    std::vector<Found> found;
    found.reserve(dir.files.size());
    for (const ScanFile& f : dir.files) {
        if (f.left_out) continue;  // a link of another owner: its target is not read
        const std::string path = join_path(dir.path, f.name);
        struct stat st;
        // Flags of 0 follow links, so the size and time recorded are those of the link's target.
        if (::fstatat(dir.dirfd, f.name.c_str(), &st, 0) != 0) {
            _warn(SystemError("stat", path, errno).what());
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // replaced since it was listed
        const std::int64_t mod = mod_millis(FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
        found.push_back(Found{File{path, st.st_size, mod, {}, {}, {}}, f.name});
    }
    // Only a current entry of an intact index vouches for a file.
    const IndexMap* entries = nullptr;
    // An index that could not be read, or that failed its check, vouches for nothing, so find
    // hashes its files instead.
    if (!dir.index_error.empty())
        _warn(dir.index_error + " (its files are hashed instead)");
    else if (dir.index && !dir.index->intact)
        _warn(dir.index_path + ": index damaged (its files are hashed instead)");
    else if (dir.index)
        entries = &dir.index->entries;
    if (entries != nullptr) {
        for (Found& f : found) {
            const IndexEntry* entry = entries->find(f.name);
            if (entry == nullptr) continue;
            const std::optional<StoredDigest> stored = stored_digest(*entry);
            // A recorded time that differs from the file's means the entry is stale, and the file
            // is left to be hashed.
            if (!stored || stored->mod != f.file.mod) continue;
            const auto a = static_cast<std::size_t>(stored->algo);
            f.file.digest[a] = stored->bytes;
            f.file.known[a] = true;
            f.file.vouched[a] = true;
        }
    }

    // Each index is taken from _files.size() under the lock, so the positions stored in both maps
    // match the file's slot even while other directories are added.
    std::lock_guard lock(_mutex);
    for (Found& f : found) {
        const std::size_t i = _files.size();
        _by_size[f.file.size].push_back(i);
        for (std::size_t a = 0; a < ALGOS; ++a)
            if (f.file.vouched[a])
                _by_digest[key_of(static_cast<HashAlgo>(a), f.file.digest[a])].push_back(i);
        _files.push_back(std::move(f.file));
    }
}

const std::string& BackupCatalogue::_digest_of(std::size_t i, HashAlgo algo) {
    File& file = _files[i];
    const auto a = static_cast<std::size_t>(algo);
    if (!file.known[a]) {
        file.known[a] = true;  // once, whether it can be read or not
        // Attempts are counted, failures included; files_hashed reports this counter.
        ++_hashed;
        try {
            const FileDigest d =
                hashfile_settled({AT_FDCWD, file.path, file.path}, hash_algo_name(algo), nullptr);
            file.digest[a].assign(reinterpret_cast<const char*>(d.bytes), digest_size(algo));
        } catch (const Error& e) {
            _warn(e.what());
        }
    }
    return file.digest[a];
}

std::vector<std::string> BackupCatalogue::find(HashAlgo algo, const std::string& digest,
                                               std::int64_t size) {
    if (!_built) _build();
    std::vector<std::string> found;
    if (auto it = _by_digest.find(key_of(algo, digest)); it != _by_digest.end())
        for (std::size_t i : it->second) found.push_back(_files[i].path);
    // A file vouched for under this algorithm is known already: only the
    // others are hashed, and those vouched for are not listed twice.
    if (auto it = _by_size.find(size); it != _by_size.end()) {
        const auto a = static_cast<std::size_t>(algo);
        // Only files of exactly the asked size are hashed; for example, three 4096-byte files with
        // one vouched lead to at most two hashings per algorithm across all calls.
        for (std::size_t i : it->second)
            if (!_files[i].vouched[a] && _digest_of(i, algo) == digest)
                found.push_back(_files[i].path);
    }
    return found;
}

}  // namespace dorvex
