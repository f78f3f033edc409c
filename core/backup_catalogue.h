// The regular files of a backup tree by size and by the digests their own
// indexes vouch for, built on first use. An index entry vouches for a file
// only while it is current: the file's time equals the recorded one and the
// index passed its integrity check. Other files of the size asked for are
// hashed, each at most once per algorithm. The backup is walked as a check
// would walk it (TreeScan: the same names, ignore rules and links), except
// that ignored files are candidates too. Problems (an unreadable directory, a
// damaged index, a file that cannot be read) do not stop it; they are kept as
// warnings.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/hash_algo.h"
#include "core/tree_scan.h"

namespace dorvex {

class BackupCatalogue {
  public:
    // Walks with the names, link rule and worker count of `settings`.
    BackupCatalogue(std::string root, const Settings& settings);

    // The backup files whose content has `digest` under `algo`: first those
    // their index vouches for, then files of `size` bytes hashed to it.
    // Builds the catalogue on the first call.
    std::vector<std::string> find(HashAlgo algo, const std::string& digest, std::int64_t size);

    // Warnings gathered so far, each naming the path.
    std::vector<std::string> take_warnings();
    // Files hashed so far (each counted once per algorithm).
    std::size_t files_hashed() const { return _hashed; }
    bool built() const { return _built; }

  private:
    static constexpr std::size_t ALGOS = 4;  // HashAlgo values
    struct File {
        std::string path;
        std::int64_t size;
        std::int64_t mod;  // the time as an index entry records it
        // Per algorithm: the digest when known (vouched for or hashed).
        std::array<std::string, ALGOS> digest;
        std::array<bool, ALGOS> known{};
        std::array<bool, ALGOS> vouched{};  // by a current index entry
    };

    void _build();
    // One directory of the scan; runs on the scan's threads.
    void _add_directory(ScanDir& dir);
    void _warn(std::string message);
    const std::string& _digest_of(std::size_t i, HashAlgo algo);

    std::string _root;
    Settings _settings;
    bool _built = false;
    std::mutex _mutex;  // guards the tables and warnings while the scan runs
    std::vector<File> _files;
    std::unordered_map<std::string, std::vector<std::size_t>> _by_digest;  // algo byte + digest
    std::unordered_map<std::int64_t, std::vector<std::size_t>> _by_size;
    std::vector<std::string> _warnings;
    std::size_t _hashed = 0;
};

}  // namespace dorvex
