// The pieces of one file's hashing, shared with idle workers. A thread that
// hashes a file (the owner) calls `run`: while workers of its thread's pool
// are spare, it invites them through the pool's channel, then takes pieces in
// order itself; a worker that takes an invitation takes untaken pieces too.
// No thread is started: the pieces run on the pool's workers and on the
// owner. A failed piece stops the taking of further pieces; `run` returns
// only once no piece is running, and then rethrows the failure of the lowest
// failed piece. A helper posts a piece's hits before the piece counts as
// done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "core/hashfile.h"
#include "core/share.h"

namespace dorvex {

class ShareChannel;

class PieceShare : public Share, public std::enable_shared_from_this<PieceShare> {
  public:
    // Hashes piece `piece`, posting a hit per block through `hit`; may run
    // on any thread of the pool, for different pieces at once.
    using Piece = std::function<void(std::size_t piece, const HitFn& hit)>;

    // The pool of the constructing thread while the object lives: the
    // channel of its workers. A worker of a sharing walk sets it for itself;
    // a thread without one hashes every file alone.
    class Pool {
      public:
        explicit Pool(ShareChannel& channel);
        ~Pool();
        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;

        ShareChannel& channel;

      private:
        const Pool* _outer;
    };

    // Workers of this thread's pool with nothing in hand at this moment.
    static std::size_t spare_workers();

    // Runs piece(0) to piece(count - 1), the owner's own pieces posting
    // their hits through `hit`; see above.
    static void run(std::size_t count, const Piece& piece, const HitFn& hit);

    PieceShare(std::size_t count, const Piece& piece);
    ShareStats help(ResultBatch& hits) override;

  private:
    // Takes the next piece and runs it outside the lock; called and left
    // with the lock held.
    // A helper's `hits` are flushed before the piece counts as done.
    void _run_next(std::unique_lock<std::mutex>& lock, const HitFn& hit, ResultBatch* hits);

    const std::size_t _count;
    bool _post_hits = true;  // set by run() before any helper is invited
    const Piece& _piece;     // the owner's, looked at only before `run` returns

    std::mutex _mutex;
    std::condition_variable _idle;
    std::size_t _next = 0;     // first piece nobody has taken
    std::size_t _running = 0;  // pieces taken and not yet done
    bool _closed = false;      // no piece starts any more
    std::exception_ptr _error;
    std::size_t _error_piece = 0;
};

}  // namespace dorvex
