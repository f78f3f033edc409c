// The check of one directory: loads its index file, hashes the directory's
// regular files, gives each exactly one Status (posted through the Context)
// and, in update mode, writes the index anew. Owned by one worker thread.
// Every operation may throw Error or SystemError; nothing is caught here.
#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/file_hash_pool.h"
#include "core/index_map.h"
#include "platform/dir_ref.h"

namespace dorvex {

struct FileTime;
class Ignore;
class ResultBatch;

// A file's modification time as index entries record it, in milliseconds:
// what a file's time must equal for its entry to count as current.
std::int64_t mod_millis(const FileTime& t);

class Index {
  public:
    // The directory's files are read and its index written through the open
    // `dir`, so that a directory swapped for another one (or a link) under
    // the same path is never the one checked. The caller keeps it open while
    // the Index is used.
    Index(Context& context, DirRef dir, std::vector<std::string> files, bool readonly = false);

    // Files that are left out whatever the ignore rules say (symbolic links
    // that are not followed): `left_out[i]` for the i-th name of the files.
    // They are reported and treated as ignored files are.
    void leave_out(std::vector<bool> left_out) { _left_out = std::move(left_out); }

    // True when an index file existed. Posts ERR_IDX for a damaged index.
    bool load();
    // Hashes every file that is not ignored (known files always; new files
    // only when not readonly), posting IGNORE and progress hits, through
    // `pool`; IGNORE events, entries and the failure raised are those of the
    // files in list order, whoever hashed them.
    void calc_hashes(const Ignore* ignore = nullptr, FileHashPool& pool = SerialPool::alone());
    // Posts IGNORE for each ignored file; reads nothing.
    void show_ignored_only(const Ignore& ignore);
    // Compares `new` with `old` and posts one status per file. A file whose
    // verdict would be damage is read again after a short pause first.
    void check_fix(bool force);
    // Writes the index when something changed; true when it was written.
    bool save();

    std::string index_filepath() const;

    std::optional<bool> modified() const { return _modified; }

  private:
    // What calc_hashes does with one name, decided before any file is read.
    struct Step {
        enum Kind { IGNORED, LISTED, HASHED, FAILED } kind;
        const std::string* name;
        // Points into the settings, the stored entry or _written_algos: a
        // directory of a million files plans a million steps.
        const std::string* algo;
        std::exception_ptr error;  // FAILED: the error of the name's entry
    };
    std::vector<Step> _plan(const Ignore* ignore);
    bool _ignored(std::size_t i, const Ignore* ignore) const;

    void _setmod(bool value = true) { _modified = value; }
    void _log(ResultBatch& events, Status stat, std::string_view name) const;
    IndexEntry _list_file(const std::string& algo) const;
    // Runs on several workers at once, for different files, while the owner
    // goes on: it may only read Index state that is fixed during hashing.
    // The progress hits go into the hashing thread's own batch; none are
    // posted without one.
    HashedFile _calc_file(const std::string& name, const std::string& algo,
                          ResultBatch* hits) const;
    void _confirm_damage();
    // Waits until the file's time is no longer the entry's, or the deadline.
    void _await_new_time(const std::string& name, const IndexEntry& entry,
                         std::chrono::steady_clock::time_point deadline) const;
    const std::string* _algorithm_for(const std::string& name, IndexEntry& stored);
    [[noreturn]] void _entry_error(const std::string& name, const std::string& what) const;

    Context& _context;
    DirRef _dir;
    std::vector<std::string> _files;
    std::vector<bool> _left_out;  // empty when no file is left out
    IndexMap _old;
    IndexMap _new;
    std::deque<std::string> _written_algos;  // stored algorithms that were not text
    std::vector<std::string> _time_pending;  // files seen changing under their old time
    std::optional<bool> _modified;           // unset until an index file is found
    bool _readonly;
};

}  // namespace dorvex
