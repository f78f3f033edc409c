// The hashing of one directory's files, shared with idle workers. The owner
// (the worker checking the directory) collects the entries in list order with
// `result`; while workers are spare, it invites them through the channel,
// and a worker that takes an invitation calls `help`, which takes the next
// file nobody has taken yet;
// so does the owner while the file it needs next is in a helper's hands.
// Files are taken strictly in list order, so when the owner reaches a file,
// every earlier one is taken. A failed file stops the taking of further files;
// `result` rethrows the failure of its file, so the owner meets the first
// failure in list order, as if it had hashed alone. `close` (on every way out
// of the owner) stops the taking and waits for the files in hand, so the
// hasher is never running once the owner has left; a helper posts a file's
// hits before the file counts as done, so they all come before anything the
// owner posts after closing.
// Thread-safe: `result` and `close` from the owner, `help` from any worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_hash_pool.h"
#include "core/result_batch.h"
#include "core/share.h"
#include "core/share_channel.h"

namespace dorvex {

class FileShare : public Share, public std::enable_shared_from_this<FileShare> {
  public:
    // Its texts are the owner's, who keeps them until it has closed the
    // share (no job is looked at after that).
    using Job = FileHashPool::Job;
    // May run on any worker, for different files at once, each posting its
    // progress hits into its own batch.
    using Hasher = FileHashPool::Hasher;

    FileShare(ShareChannel& channel, std::vector<Job> jobs, Hasher hasher);

    // Owner: the entry of job `j`, hashed here when no helper took it, else
    // waited for, hashing later untaken jobs meanwhile. Jobs are asked for in
    // order, each once. Rethrows the job's failure. Before hashing job `j`
    // here, invites idle workers to take later jobs.
    // `hits` is the owner's batch, for the files it hashes itself.
    HashedFile result(std::size_t j, ResultBatch& hits);
    // Owner, on leaving: no job starts any more; returns once none is running.
    void close() noexcept;
    // Helper: hashes untaken jobs one after another until none is left,
    // posting their hits into the helper's `hits`; returns how many.
    ShareStats help(ResultBatch& hits) override;

  private:
    struct Slot {
        std::optional<HashedFile> file;
        std::exception_ptr error;
        bool done = false;
    };

    void _invite(std::size_t left);
    // Takes the next job (under the lock) and makes room for its result.
    std::size_t _take();
    // Takes the next job and hashes it into its slot, for a helper or for the
    // owner waiting for an earlier job; called and left with the lock held.
    void _hash_next(std::unique_lock<std::mutex>& lock, ResultBatch& hits, bool helper);

    ShareChannel& _channel;
    const std::vector<Job> _jobs;
    const Hasher _hasher;

    std::mutex _mutex;
    std::condition_variable _changed;
    // The results of the jobs from _base (the owner's next) to _next: the
    // owner lets go of each as it takes it, so a directory of a million files
    // holds only the few results in flight.
    std::deque<Slot> _slots;
    std::size_t _base = 0;
    std::size_t _next = 0;     // first job nobody has taken
    std::size_t _running = 0;  // jobs taken by helpers and not yet done
    bool _closed = false;
};

}  // namespace dorvex
