// An unbounded first-in-first-out queue safe from any thread: put, take
// (blocking or with a time-out), mark done, and wait until every item ever
// put has been marked done. An end marker travels in-band but is never an item.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dorvex {

enum class Take { ITEM, END, EMPTY };

template <class T>
class WorkQueue {
  public:
    void put(T item) { _push(std::optional<T>(std::move(item)), true, true); }

    // Puts every item of `items`, in order, under one lock and with at most
    // one wake-up (none unless `wake`); leaves `items` empty.
    void put_all(std::vector<T>& items, bool wake) {
        if (items.empty()) return;
        {
            std::lock_guard lock(_mutex);
            for (T& item : items) _items.emplace_back(std::move(item));
            _unfinished += items.size();
        }
        items.clear();
        if (wake) _not_empty.notify_one();
    }

    // End markers are not counted as unfinished work.
    void put_end() { _push(std::nullopt, false, true); }

    // Waits as long as it takes. ITEM fills `out`; END leaves it alone.
    Take take(T& out) {
        std::unique_lock lock(_mutex);
        _not_empty.wait(lock, [this] { return !_items.empty(); });
        return _pop(out);
    }

    // Waits until an item or end marker is queued or `other()` is true,
    // and takes the item unless `other()` is true: then EMPTY. `other` is
    // called under the queue's lock; whoever makes it true calls wake_all.
    template <class Pred>
    Take take_unless(T& out, Pred other) {
        std::unique_lock lock(_mutex);
        bool called = false;  // what the last look found: asked once, it may change after
        _not_empty.wait(lock, [&] {
            called = other();
            return called || !_items.empty();
        });
        if (called) return Take::EMPTY;
        return _pop(out);
    }

    // Wakes every taker waiting in take_unless to look at its `other` again.
    void wake_all() {
        // Taken once, so that a taker that has just found `other` false is
        // asleep before the notification: it cannot be lost.
        std::unique_lock lock(_mutex);
        lock.unlock();
        _not_empty.notify_all();
    }

    // Waits at most `timeout`; EMPTY when nothing came.
    template <class Rep, class Period>
    Take take_for(std::chrono::duration<Rep, Period> timeout, T& out) {
        std::unique_lock lock(_mutex);
        if (!_not_empty.wait_for(lock, timeout, [this] { return !_items.empty(); }))
            return Take::EMPTY;
        return _pop(out);
    }

    // For a taker that handles items one by one but may take them in bulk
    // (QueueDrain): moves every waiting item and end marker, in order, to
    // the end of `out`, waiting at most `timeout` for the first, and marks the
    // items done at once. False when nothing came.
    template <class Rep, class Period>
    bool take_all_for(std::chrono::duration<Rep, Period> timeout,
                      std::deque<std::optional<T>>& out) {
        std::unique_lock lock(_mutex);
        if (!_not_empty.wait_for(lock, timeout, [this] { return !_items.empty(); })) return false;
        std::size_t items = 0;
        for (std::optional<T>& slot : _items) {
            if (slot) ++items;
            out.push_back(std::move(slot));
        }
        _items.clear();
        _unfinished -= std::min(items, _unfinished.load(std::memory_order_relaxed));
        if (_unfinished == 0) _all_done.notify_all();
        return true;
    }

    void task_done() {
        std::lock_guard lock(_mutex);
        if (_unfinished > 0 && --_unfinished == 0) _all_done.notify_all();
    }

    // Items put and not yet marked done (queued or in hand), read without the
    // lock: a hint that is stale the moment after.
    std::size_t unfinished() const { return _unfinished.load(std::memory_order_relaxed); }

    void join() {
        std::unique_lock lock(_mutex);
        _all_done.wait(lock, [this] { return _unfinished == 0; });
    }

  private:
    void _push(std::optional<T>&& slot, bool counted, bool wake) {
        {
            std::lock_guard lock(_mutex);
            _items.push_back(std::move(slot));
            if (counted) ++_unfinished;
        }
        if (wake) _not_empty.notify_one();
    }

    Take _pop(T& out) {
        std::optional<T> slot = std::move(_items.front());
        _items.pop_front();
        if (!slot) return Take::END;
        out = std::move(*slot);
        return Take::ITEM;
    }

    std::mutex _mutex;
    std::condition_variable _not_empty;
    std::condition_variable _all_done;
    std::deque<std::optional<T>> _items;
    std::atomic<std::size_t> _unfinished{0};  // changed only under the lock
};

}  // namespace dorvex
