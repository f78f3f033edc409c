/*
 * Keeps a mutex-guarded queue of shared invitations and an atomic count of those not yet finished.
 * A worker waiting in take helps whenever the input queue reports a waiting invitation, each time
 * with its own ResultBatch, and then goes back to waiting. The count drops only after the helper's
 * hits are posted, so spare() counts helpers as busy until they return.
 */
#include "core/share_channel.h"

#include <algorithm>

#include "core/result_batch.h"

namespace dorvex {

ShareChannel::ShareChannel(WorkQueue<InputItem>& input, WorkQueue<ResultItem>& results,
                           long workers)
    : _input(input), _results(results), _workers(workers) {}

// An invitation counts as busy until its helper is back, so the workers
// invited before are left out of the spare count.
std::size_t ShareChannel::spare() const {
    const auto all = static_cast<std::size_t>(std::max(_workers, 0L));
    // With 4 workers, 1 unfinished input item and 2 open invitations, spare is 1; when busy
    // exceeds all, the result is 0 instead of wrapping around.
    const std::size_t busy = _input.unfinished() + _open.load(std::memory_order_relaxed);
    return all > busy ? all - busy : 0;
}

void ShareChannel::invite(const std::shared_ptr<Share>& share, std::size_t n) {
    if (n == 0) return;
    {
        std::lock_guard lock(_mutex);
        _invitations.insert(_invitations.end(), n, share);
        _open += n;
    }
    _input.wake_all();
}

std::size_t ShareChannel::waiting() const {
    std::lock_guard lock(_mutex);
    return _invitations.size();
}

Take ShareChannel::take(InputItem& item) {
    for (;;) {
        const Take taken = _input.take_unless(item, [this] { return waiting() > 0; });
        if (taken != Take::EMPTY) return taken;
        help_one();
    }
}

bool ShareChannel::help_one() {
    std::shared_ptr<Share> share;
    {
        std::lock_guard lock(_mutex);
        if (_invitations.empty()) return false;
        share = std::move(_invitations.front());
        _invitations.pop_front();
    }
    ShareStats helped;
    {
        // The batch's destructor posts the hits before the open count drops below.
        ResultBatch hits(_results);
        helped = share->help(hits);
    }
    std::lock_guard lock(_mutex);
    --_open;
    _stats.helped_files += helped.helped_files;
    _stats.helped_pieces += helped.helped_pieces;
    return true;
}

ShareStats ShareChannel::stats() const {
    std::lock_guard lock(_mutex);
    return _stats;
}

}  // namespace dorvex
