// Work that a busy worker offers to idle ones: an invitation in the pool's
// channel (ShareChannel) carries it, and a worker that takes the invitation
// calls `help`, which posts the progress hits of what it hashes into that
// worker's batch, each job's hits before the job counts as done. Helping
// never fails: failures are the offering worker's to report.
#pragma once

#include <cstdint>

namespace dorvex {

class ResultBatch;

// What the helping workers of a walk did: files of a directory and pieces of
// a big file hashed for another worker.
struct ShareStats {
    std::uint64_t helped_files = 0;
    std::uint64_t helped_pieces = 0;
};

class Share {
  public:
    virtual ~Share() = default;
    // Returns what this helper hashed.
    virtual ShareStats help(ResultBatch& hits) = 0;
};

}  // namespace dorvex
