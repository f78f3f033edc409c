// A read-only walk of directory trees that visits every directory the
// checker would: the same dot-entry rule, ignore files and inherited rules,
// links, identity checks and loop detection. For each directory it hands its
// listing and its index to a callback; it never hashes and never writes.
//
// The callback runs on the scan's worker threads, several at once, so it must
// guard whatever it shares. A directory that cannot be entered or listed,
// whose ignore file cannot be read, or whose callback throws is passed to the
// error callback as its path and the message, and its subtree is not walked,
// as in a check. An index that cannot be read is not such an error: the
// directory is handed over with `index_error` set and its subtree is walked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/index_file.h"

namespace dorvex {

struct ScanFile {
    std::string name;  // raw bytes
    bool ignored;      // matched by the directory's or an ancestor's ignore rules
    bool left_out;     // a symbolic link not followed (foreign owner): never read
};

struct ScanDir {
    std::string path;                // joined from the root as typed
    int dirfd;                       // the directory entered; open only during the callback
    std::vector<ScanFile> files;     // regular files (links followed), listing order
    std::string index_path;          // the index file's path, whether or not it exists
    std::optional<IndexFile> index;  // none when there is no index file or it failed
    std::string index_error;         // why the index could not be read; empty if it could
};

class TreeScan {
  public:
    using DirFn = std::function<void(ScanDir&)>;
    using ErrorFn = std::function<void(const std::string& path, const std::string& message)>;

    // Uses index_filename, ignore_filename, skip_symlinks and num_workers of
    // `settings`; throws Error for names or a worker count the checker refuses.
    TreeScan(const Settings& settings, DirFn on_dir, ErrorFn on_error);

    // Walks the roots, in order, to their ends; returns when every directory
    // has been handed over. Throws Error when no worker thread can be started.
    void run(const std::vector<std::string>& roots);

  private:
    void _work();
    void _scan(const InputItem& item);

    Context _context;
    DirFn _on_dir;
    ErrorFn _on_error;
};

}  // namespace dorvex
