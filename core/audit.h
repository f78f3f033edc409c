// Finds what a check cannot see: index entries whose file is gone, and where
// such a file went when a new file (one in no index) has the same digest.
// Read-only. The trees are walked as a check walks them (TreeScan); new files
// are hashed only when some entry is missing, only with the algorithms of the
// missing entries, and each at most once per algorithm.
//
// A move is reported only when exactly one missing entry and exactly one new
// file share a digest, and that new file matches no other missing entry;
// anything else with a match is ambiguous and never guessed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/context.h"

namespace dorvex {

struct AuditFinding {
    enum class Kind { MISSING, MOVED, AMBIGUOUS };
    Kind kind;
    std::string path;                     // the missing entry's file, joined as walked
    std::string algo;                     // as recorded; empty when the entry names none
    std::string digest;                   // hex as recorded; empty when the entry has none
    std::vector<std::string> candidates;  // MOVED: the one new path; AMBIGUOUS: all, sorted
};

struct AuditError {
    enum class Kind { EXCEPTION, DAMAGED_INDEX };
    Kind kind;
    std::string path;     // the directory or file; the index file for DAMAGED_INDEX
    std::string message;  // EXCEPTION only
};

struct AuditResult {
    std::vector<AuditError> errors;      // sorted by path
    std::vector<AuditFinding> findings;  // sorted by path
    std::size_t directories = 0;         // directories handed over by the walk
    std::size_t entries = 0;             // index entries read
    std::size_t new_files = 0;           // files in no index (the move candidates)
    std::size_t hashed = 0;              // digests computed

    std::size_t count(AuditFinding::Kind kind) const;
    // 0 when nothing is missing and nothing failed, else 1.
    int exit_status() const;
};

class Audit {
  public:
    // Uses index_filename, ignore_filename, skip_symlinks and num_workers;
    // throws Error for settings a check refuses.
    explicit Audit(const Settings& settings);

    AuditResult run(const std::vector<std::string>& roots);

  private:
    Settings _settings;
};

}  // namespace dorvex
