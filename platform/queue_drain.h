// The single taker of a WorkQueue that handles its items one at a time:
// take_for behaves as the queue's own, but everything waiting is moved out
// in one go, so a busy queue costs the taker one lock per burst instead of
// two per item (take and mark done). Items are marked done when they are
// moved here. Not thread-safe: one thread takes.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "platform/work_queue.h"

namespace dorvex {

template <class T>
class QueueDrain {
  public:
    explicit QueueDrain(WorkQueue<T>& queue) : _queue(queue) {}

    // ITEM fills `out`; END leaves it alone; EMPTY when nothing came within
    // `timeout`.
    template <class Rep, class Period>
    Take take_for(std::chrono::duration<Rep, Period> timeout, T& out) {
        if (_taken.empty() && !_queue.take_all_for(timeout, _taken)) return Take::EMPTY;
        std::optional<T> slot = std::move(_taken.front());
        _taken.pop_front();
        if (!slot) return Take::END;
        out = std::move(*slot);
        return Take::ITEM;
    }

  private:
    WorkQueue<T>& _queue;
    std::deque<std::optional<T>> _taken;
};

}  // namespace dorvex
