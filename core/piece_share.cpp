#include "core/piece_share.h"

#include <algorithm>
#include <utility>

#include "core/result_batch.h"
#include "core/share_channel.h"

namespace dorvex {

namespace {
thread_local const PieceShare::Pool* t_pool = nullptr;
}  // namespace

PieceShare::Pool::Pool(ShareChannel& channel_) : channel(channel_), _outer(t_pool) {
    t_pool = this;
}

PieceShare::Pool::~Pool() {
    t_pool = _outer;
}

std::size_t PieceShare::spare_workers() {
    return t_pool ? t_pool->channel.spare() : 0;
}

PieceShare::PieceShare(std::size_t count, const Piece& piece) : _count(count), _piece(piece) {}

void PieceShare::run(std::size_t count, const Piece& piece, const HitFn& hit) {
    auto share = std::make_shared<PieceShare>(count, piece);
    share->_post_hits = static_cast<bool>(hit);
    // Invitations count as busy until their helper is back, so those of
    // other owners are already left out of the spare count.
    const std::size_t invite = std::min(spare_workers(), count > 0 ? count - 1 : 0);
    if (invite > 0) t_pool->channel.invite(share, invite);
    std::unique_lock lock(share->_mutex);
    while (!share->_closed && share->_next < count) share->_run_next(lock, hit, nullptr);
    // An invitation still queued finds the share closed and leaves at once.
    share->_closed = true;
    share->_idle.wait(lock, [&] { return share->_running == 0; });
    // Taken out of the share, so that the error is let go on this thread
    // alone, never by a helper dropping the share later.
    if (std::exception_ptr error = std::exchange(share->_error, nullptr))
        std::rethrow_exception(error);
}

ShareStats PieceShare::help(ResultBatch& hits) {
    // An owner that posts no progress (a second look at a file) has its
    // helpers post none either.
    const HitFn hit = _post_hits ? HitFn([&hits](std::size_t n) { hits.hit(0, n); }) : HitFn();
    ShareStats helped;
    std::unique_lock lock(_mutex);
    while (!_closed && _next < _count) {
        _run_next(lock, hit, &hits);
        ++helped.helped_pieces;
    }
    return helped;
}

void PieceShare::_run_next(std::unique_lock<std::mutex>& lock, const HitFn& hit,
                           ResultBatch* hits) {
    const std::size_t p = _next++;
    ++_running;
    lock.unlock();
    std::exception_ptr error;
    try {
        _piece(p, hit);
    } catch (...) {
        error = std::current_exception();
    }
    if (hits) hits->try_flush();
    lock.lock();
    if (error) {
        _closed = true;
        if (!_error || p < _error_piece) {
            _error = error;
            _error_piece = p;
        }
    }
    if (--_running == 0) _idle.notify_all();
}

}  // namespace dorvex
