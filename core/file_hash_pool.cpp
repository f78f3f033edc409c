/*
 * Builds a walk's hashing pool and implements both kinds. `for_walk` reads `share_hashing` once:
 * off gives a SerialPool over the input queue, on gives a SharingPool whose ShareChannel wraps
 * both queues and the worker count. The sharing pool hashes leading files alone until a worker is
 * spare, then hands the rest to a FileShare.
 */
#include "core/file_hash_pool.h"

#include "core/context.h"
#include "core/file_share.h"
#include "core/share_channel.h"

namespace dorvex {

std::unique_ptr<FileHashPool> FileHashPool::for_walk(Context& context) {
    if (!context.settings.share_hashing)
        return std::make_unique<SerialPool>(&context.input_queue());
    return std::make_unique<SharingPool>(context);
}

void SerialPool::hash_in_order(const std::vector<Job>& jobs, const Hasher& hasher,
                               ResultBatch& hits, const Sink& sink) {
    // A throw from the hasher stops the loop, so later jobs are never read and the sink has every
    // earlier result.
    for (std::size_t j = 0; j < jobs.size(); ++j) sink(j, hasher(jobs[j], hits));
}

Take SerialPool::take(InputItem& item) {
    return _input->take(item);
}

SerialPool& SerialPool::alone() {
    // Its input is null, so only hash_in_order may be called on it.
    static SerialPool pool;  // keeps no state
    return pool;
}

SharingPool::SharingPool(Context& context)
    : _channel(std::make_unique<ShareChannel>(context.input_queue(), context.result_queue(),
                                              context.settings.num_workers)) {}

SharingPool::~SharingPool() = default;

void SharingPool::hash_in_order(const std::vector<Job>& jobs, const Hasher& hasher,
                                ResultBatch& hits, const Sink& sink) {
    std::size_t first = 0;
    for (; first < jobs.size(); ++first) {
        // With 5 jobs and a worker first spare at job 3, jobs 0 to 2 are hashed here and the share
        // gets jobs 3 and 4.
        if (jobs.size() - first >= 2 && _channel->spare() > 0) break;
        sink(first, hasher(jobs[first], hits));
    }
    if (first == jobs.size()) return;
    // Shared ownership is needed because invited helpers reach the share through the channel.
    auto share = std::make_shared<FileShare>(
        *_channel, std::vector<Job>(jobs.begin() + static_cast<std::ptrdiff_t>(first), jobs.end()),
        hasher);
    // Whatever way this is left, no helper may still be hashing.
    struct Close {
        FileShare& share;
        // The destructor runs on return or throw alike, so the pool never returns while a helper
        // still uses the caller's job texts.
        ~Close() { share.close(); }
    } close{*share};
    // Share indices start at 0, so job j is the share's job j minus first.
    for (std::size_t j = first; j < jobs.size(); ++j) sink(j, share->result(j - first, hits));
}

Take SharingPool::take(InputItem& item) {
    return _channel->take(item);
}

ShareStats SharingPool::stats() const {
    return _channel->stats();
}

}  // namespace dorvex
