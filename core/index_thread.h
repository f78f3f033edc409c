// A directory worker: takes directories from the Context's input queue, checks
// each against its index under its ignore rules, and queues its subdirectories
// before marking it done. Any error in one directory becomes one
// INTERNALEXCEPTION event "P: message" and the rest of that directory is
// abandoned; the worker goes on with its next item. It waits for its next
// directory through the walk's FileHashPool, which may have it help hash the
// files of a directory that another worker checks meanwhile.
#pragma once

#include <thread>

#include "core/context.h"
#include "core/file_hash_pool.h"

namespace dorvex {

class IndexThread {
  public:
    // Starts the worker's thread at once; `pool` is the walk's and outlives
    // the thread.
    IndexThread(Context& context, FileHashPool& pool);
    // A worker that was never joined (the driver failed while starting the
    // threads) is let go: it must never keep the process alive.
    ~IndexThread();
    IndexThread(const IndexThread&) = delete;
    IndexThread& operator=(const IndexThread&) = delete;

    // Waits until the thread has taken an end marker and ended.
    void join();

  private:
    void _run();
    void _process_root(const InputItem& item);

    const bool _update;
    Context& _context;
    WorkQueue<InputItem>& _input_queue;
    FileHashPool& _pool;
    std::thread _t;
};

}  // namespace dorvex
