// One run of the engine over a list of roots: start the directory workers,
// queue the roots, wait until every directory is processed, post the end
// markers (one per worker on the input queue, one on the result queue) and
// join the workers. The front end, the benchmarks and the tests all run the
// engine through this class; whoever reads the result queue starts its reader
// between start() and run() and joins it after run().
//
// start() throws Error when fewer than one worker is configured, and when a
// worker thread cannot be started: the workers already running are then ended
// and joined first, so no thread outlives the Context it works on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/file_hash_pool.h"
#include "core/index_thread.h"

namespace dorvex {

class Walk {
  public:
    explicit Walk(Context& context);
    // Workers that run() did not end are ended and joined here.
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Starts the Context's num_workers workers; they wait for run() to queue
    // work. Called once.
    void start();

    // Queues the roots in order, waits until the walk is over, ends the
    // workers and the result queue and joins the workers in creation order.
    void run(const std::vector<std::string>& roots);

    // What workers hashed for one another so far (none without sharing).
    ShareStats share_stats() const { return _pool->stats(); }

  private:
    void _end_workers();

    Context& _context;
    // How the workers hash a directory's files; declared before them, so
    // that it outlives them.
    std::unique_ptr<FileHashPool> _pool;
    std::vector<std::unique_ptr<IndexThread>> _workers;
};

// start() and run() for a caller that reads the result queue only afterwards.
void walk(Context& context, const std::vector<std::string>& roots);

}  // namespace dorvex
