// The invitations of one walk's workers to help one another. A busy worker
// invites as many workers as are spare (`workers` less the unfinished items
// of the input queue and the invitations not yet done); an idle worker waits
// in `take` for its next directory and helps with every invitation that
// comes meanwhile. The input queue's items know nothing of it: an invitation
// only wakes the workers waiting on that queue. No thread is started.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "core/input_item.h"
#include "core/result_item.h"
#include "core/share.h"
#include "platform/work_queue.h"

namespace dorvex {

class ShareChannel {
  public:
    // The queues are the walk's and must outlive the channel.
    ShareChannel(WorkQueue<InputItem>& input, WorkQueue<ResultItem>& results, long workers);

    // Workers with nothing in hand and nothing waiting for them, as far as
    // the queues tell at this moment.
    std::size_t spare() const;
    // Offers `share` to `n` workers.
    void invite(const std::shared_ptr<Share>& share, std::size_t n);

    // Worker: the next item of the input queue (ITEM or END), helping with
    // the invitations that come while it waits.
    Take take(InputItem& item);
    // Helps with the oldest waiting invitation; false when none waits.
    bool help_one();

    // Invitations not yet taken.
    std::size_t waiting() const;
    ShareStats stats() const;

  private:
    WorkQueue<InputItem>& _input;
    WorkQueue<ResultItem>& _results;
    const long _workers;

    mutable std::mutex _mutex;
    std::deque<std::shared_ptr<Share>> _invitations;
    // Invitations put and not yet helped with; read without the lock by
    // spare(), which every file of a sharing walk asks.
    std::atomic<std::size_t> _open{0};
    ShareStats _stats;
};

}  // namespace dorvex
