// A directory worker: takes directories from the Context's input queue, checks
// each against its index under its ignore rules, and queues its subdirectories
// before marking it done. Any error in one directory becomes one
// INTERNALEXCEPTION event "P: message" and the rest of that directory is
// abandoned; the worker goes on with its next item. An invitation on the
// queue (a worker with nothing to do was wanted) makes it help hash the files
// of a directory that another worker checks (FileShare).
#pragma once

#include <thread>

#include "core/context.h"

namespace dorvex {

class IndexThread {
  public:
    // Starts the worker's thread at once.
    explicit IndexThread(Context& context);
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
    std::thread _t;
};

}  // namespace dorvex
