#include "core/piece_share.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/file_share.h"
#include "core/result_batch.h"

namespace dorvex {

namespace {
thread_local const PieceShare::Pool* t_pool = nullptr;
std::atomic<std::uint64_t> helped{0};
}  // namespace

PieceShare::Pool::Pool(WorkQueue<InputItem>& queue_, long workers_)
    : queue(queue_), workers(workers_), _outer(t_pool) {
    t_pool = this;
}

PieceShare::Pool::~Pool() {
    t_pool = _outer;
}

std::size_t PieceShare::spare_workers() {
    return t_pool ? FileShare::spare_workers(t_pool->queue, t_pool->workers) : 0;
}

std::uint64_t PieceShare::helped_pieces() {
    return helped.load(std::memory_order_relaxed);
}

PieceShare::PieceShare(std::size_t count, const Piece& piece) : _count(count), _piece(piece) {}

void PieceShare::run(std::size_t count, const Piece& piece, const HitFn& hit) {
    auto share = std::make_shared<PieceShare>(count, piece);
    share->_post_hits = static_cast<bool>(hit);
    // Invitations count as unfinished items until a worker has taken them,
    // so those of other owners are already left out of the spare count.
    const std::size_t invite = std::min(spare_workers(), count > 0 ? count - 1 : 0);
    for (std::size_t i = 0; i < invite; ++i) {
        InputItem invitation;
        invitation.share = share;
        t_pool->queue.put(std::move(invitation));
    }
    std::unique_lock lock(share->_mutex);
    while (!share->_closed && share->_next < count) share->_run_next(lock, hit, false);
    // An invitation still queued finds the share closed and leaves at once.
    share->_closed = true;
    share->_idle.wait(lock, [&] { return share->_running == 0; });
    // Taken out of the share, so that the error is let go on this thread
    // alone, never by a helper dropping the share later.
    if (std::exception_ptr error = std::exchange(share->_error, nullptr))
        std::rethrow_exception(error);
}

void PieceShare::help(ResultBatch& hits) {
    // An owner that posts no progress (a second look at a file) has its
    // helpers post none either.
    const HitFn hit = _post_hits ? HitFn([&hits](std::size_t n) { hits.hit(0, n); }) : HitFn();
    std::unique_lock lock(_mutex);
    while (!_closed && _next < _count) _run_next(lock, hit, true);
}

void PieceShare::_run_next(std::unique_lock<std::mutex>& lock, const HitFn& hit, bool helper) {
    const std::size_t p = _next++;
    ++_running;
    lock.unlock();
    std::exception_ptr error;
    try {
        _piece(p, hit);
    } catch (...) {
        error = std::current_exception();
    }
    if (helper) helped.fetch_add(1, std::memory_order_relaxed);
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
