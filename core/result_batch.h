// Status events and progress hits of one thread, gathered and put on the
// result queue together: one lock and at most one wake-up of the result
// thread for many items, where a put of each would cost a lock and, for an
// event, a wake-up. The items keep their order. They are put once MAX_ITEMS
// are gathered, or when an item comes after the first has waited MAX_AGE
// (looked at every CLOCK_EVERY items), so the display stays live while a
// thread works; `flush` puts them at once, and so does the destructor, so
// every item is posted once the batch is gone, on an error as well.
// Not thread-safe: each thread gathers into its own batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_item.h"
#include "platform/work_queue.h"

namespace dorvex {

class ResultBatch {
  public:
    static constexpr std::size_t MAX_ITEMS = 256;
    static constexpr std::chrono::milliseconds MAX_AGE{10};
    static constexpr std::size_t CLOCK_EVERY = 8;

    explicit ResultBatch(WorkQueue<ResultItem>& queue) : _queue(queue) {}
    ResultBatch(const ResultBatch&) = delete;
    ResultBatch& operator=(const ResultBatch&) = delete;
    ~ResultBatch();

    void log(Status stat, std::string path);
    void hit(std::uint64_t cfiles = 0, std::uint64_t cbytes = 0);
    // Wakes the result thread only when an event is among the items: hits
    // alone wait for its next take, as single hits do.
    void flush();
    // flush() that gives up quietly when memory runs out: the items stay in
    // the batch for a later flush or the destructor.
    void try_flush() noexcept;
    bool empty() const { return _items.empty(); }

  private:
    void _added();

    WorkQueue<ResultItem>& _queue;
    std::vector<ResultItem> _items;
    bool _has_event = false;
    std::chrono::steady_clock::time_point _since;
};

}  // namespace dorvex
