#include "core/result_batch.h"

#include <utility>

namespace dorvex {

// Out of memory while unwinding: the items are lost, the run goes on.
ResultBatch::~ResultBatch() {
    try_flush();
}

void ResultBatch::log(Status stat, std::string path) {
    _items.emplace_back(StatusEvent{stat, std::move(path)});
    _has_event = true;
    _added();
}

void ResultBatch::hit(std::uint64_t cfiles, std::uint64_t cbytes) {
    _items.emplace_back(ProgressHit{cfiles, cbytes});
    _added();
}

// The clock is read for the first item and then for every CLOCK_EVERY-th:
// a small file adds three items, so reading it for each would cost more
// than the gathering saves.
void ResultBatch::_added() {
    const std::size_t n = _items.size();
    if (n == 1) {
        _since = std::chrono::steady_clock::now();
    } else if (n >= MAX_ITEMS ||
               (n % CLOCK_EVERY == 0 && std::chrono::steady_clock::now() - _since >= MAX_AGE)) {
        flush();
    }
}

void ResultBatch::flush() {
    _queue.put_all(_items, _has_event);
    _has_event = false;
}

void ResultBatch::try_flush() noexcept {
    try {
        flush();
    } catch (...) {
        // Only an allocation can fail here.
    }
}

}  // namespace dorvex
