#include "core/file_share.h"

#include <algorithm>
#include <utility>

namespace dorvex {

FileShare::FileShare(ShareChannel& channel, std::vector<Job> jobs, Hasher hasher)
    : _channel(channel), _jobs(std::move(jobs)), _hasher(std::move(hasher)) {}

// Invitations count as busy until their helper is back, so the spare count
// already leaves out the workers invited before.
void FileShare::_invite(std::size_t left) {
    _channel.invite(shared_from_this(), std::min(_channel.spare(), left));
}

std::size_t FileShare::_take() {
    _slots.emplace_back();
    return _next++;
}

// While its own job is in a helper's hands, the owner hashes later untaken
// jobs rather than sleep: it is woken only when nothing is left to take, not
// once for every file of a directory of tiny files.
HashedFile FileShare::result(std::size_t j, ResultBatch& hits) {
    std::unique_lock lock(_mutex);
    for (;;) {
        if (_next == j) {  // not taken: no slot yet
            _take();
            const std::size_t left = _jobs.size() - _next;
            lock.unlock();
            if (left > 0) _invite(left);
            HashedFile file;
            try {
                file = _hasher(_jobs[j], hits);
            } catch (...) {
                lock.lock();
                _closed = true;
                throw;
            }
            lock.lock();
            _slots.pop_front();
            ++_base;
            return file;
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
    return std::move(*slot.file);
}

void FileShare::close() noexcept {
    std::unique_lock lock(_mutex);
    _closed = true;
    _changed.wait(lock, [this] { return _running == 0; });
    // The results go here, on the owner's thread, which may still be handling
    // one of their errors; a helper may drop the last reference to the share.
    _slots.clear();
}

ShareStats FileShare::help(ResultBatch& hits) {
    ShareStats helped;
    std::unique_lock lock(_mutex);
    while (!_closed && _next < _jobs.size()) {
        _hash_next(lock, hits, true);
        ++helped.helped_files;
    }
    return helped;
}

// Takes the next job and hashes it outside the lock into its slot.
void FileShare::_hash_next(std::unique_lock<std::mutex>& lock, ResultBatch& hits, bool helper) {
    const std::size_t j = _take();
    ++_running;
    lock.unlock();
    Slot slot;
    try {
        slot.file = _hasher(_jobs[j], hits);
    } catch (...) {
        slot.error = std::current_exception();
    }
    slot.done = true;
    // The owner may post its verdicts as soon as the file is done: the
    // helper's hits of it are posted first. The owner's own are in the
    // owner's batch, which comes before its verdicts anyway.
    if (helper) hits.try_flush();
    lock.lock();
    // A failed file ends the taking: serially no later file would be read.
    if (slot.error) _closed = true;
    _slots[j - _base] = std::move(slot);
    --_running;
    _changed.notify_all();
}

}  // namespace dorvex
