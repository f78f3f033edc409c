#include "core/file_share.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace dorvex {

namespace {
std::atomic<std::uint64_t> helped{0};
}  // namespace

std::uint64_t FileShare::helped_jobs() {
    return helped.load(std::memory_order_relaxed);
}

FileShare::FileShare(WorkQueue<InputItem>& queue, long workers, std::vector<Job> jobs,
                     Hasher hasher)
    : _queue(queue), _workers(workers), _jobs(std::move(jobs)), _hasher(std::move(hasher)) {}

std::size_t FileShare::spare_workers(const WorkQueue<InputItem>& queue, long workers) {
    const std::size_t unfinished = queue.unfinished();
    const auto all = static_cast<std::size_t>(std::max(workers, 0L));
    return all > unfinished ? all - unfinished : 0;
}

// Invitations count as unfinished items until a worker has helped, so the
// spare count already leaves out the workers invited before.
void FileShare::_invite(std::size_t left) {
    const std::size_t n = std::min(spare_workers(_queue, _workers), left);
    for (std::size_t i = 0; i < n; ++i) {
        InputItem invitation;
        invitation.share = shared_from_this();
        _queue.put(std::move(invitation));
    }
}

std::size_t FileShare::_take() {
    _slots.emplace_back();
    return _next++;
}

// While its own job is in a helper's hands, the owner hashes later untaken
// jobs rather than sleep: it is woken only when nothing is left to take, not
// once for every file of a directory of tiny files.
IndexEntry FileShare::result(std::size_t j, ResultBatch& hits) {
    std::unique_lock lock(_mutex);
    for (;;) {
        if (_next == j) {  // not taken: no slot yet
            _take();
            const std::size_t left = _jobs.size() - _next;
            lock.unlock();
            if (left > 0) _invite(left);
            IndexEntry entry;
            try {
                entry = _hasher(*_jobs[j].name, *_jobs[j].algo, hits);
            } catch (...) {
                lock.lock();
                _closed = true;
                throw;
            }
            lock.lock();
            _slots.pop_front();
            ++_base;
            return entry;
        }
        if (_slots[j - _base].done) break;
        if (!_closed && _next < _jobs.size()) {
            _hash_next(lock, hits, false);
            continue;
        }
        if (!hits.empty()) {
            // What the owner gathered is shown while it waits, which may be
            // for as long as a helper takes over a huge file.
            lock.unlock();
            hits.flush();
            lock.lock();
            continue;
        }
        _changed.wait(lock, [&] { return _slots[j - _base].done; });
    }
    Slot slot = std::move(_slots.front());  // job j: every earlier one is taken
    _slots.pop_front();
    ++_base;
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.entry);
}

void FileShare::close() noexcept {
    std::unique_lock lock(_mutex);
    _closed = true;
    _changed.wait(lock, [this] { return _running == 0; });
    // The results go here, on the owner's thread, which may still be handling
    // one of their errors; a helper may drop the last reference to the share.
    _slots.clear();
}

void FileShare::help(ResultBatch& hits) {
    std::unique_lock lock(_mutex);
    while (!_closed && _next < _jobs.size()) _hash_next(lock, hits, true);
}

// Takes the next job and hashes it outside the lock into its slot.
void FileShare::_hash_next(std::unique_lock<std::mutex>& lock, ResultBatch& hits, bool helper) {
    const std::size_t j = _take();
    ++_running;
    lock.unlock();
    Slot slot;
    try {
        slot.entry = _hasher(*_jobs[j].name, *_jobs[j].algo, hits);
    } catch (...) {
        slot.error = std::current_exception();
    }
    slot.done = true;
    if (helper) helped.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    // A failed file ends the taking: serially no later file would be read.
    if (slot.error) _closed = true;
    _slots[j - _base] = std::move(slot);
    --_running;
    _changed.notify_all();
}

}  // namespace dorvex
