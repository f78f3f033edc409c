// How the files of one directory are hashed: `hash_in_order` hashes a list of
// files and hands each result to a sink on the calling thread, in list order,
// as if it had hashed them alone; the first failure in list order is thrown
// once the sink has had every earlier result, and nothing of the list is
// being hashed any more when it returns or throws. Every progress hit of the
// list is posted (or in `hits`) by then. The walk picks the pool once:
// `SerialPool` hashes on the calling thread; `SharingPool` lets the walk's
// idle workers hash later files, and pieces of big files, meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/index_entry.h"
#include "core/share.h"
#include "platform/work_queue.h"

namespace dorvex {

class Context;
class ResultBatch;
class ShareChannel;
struct InputItem;

// One file's entry, and what its reading tells (see FileDigest).
struct HashedFile {
    IndexEntry entry;
    bool waited_for_disk = false;
    bool time_pending = false;  // as FileDigest::time_pending
};

class FileHashPool {
  public:
    // A file to hash, named by texts that the caller keeps until
    // hash_in_order has returned.
    struct Job {
        const std::string* name;
        const std::string* algo;
    };
    // Hashes one file, posting its progress hits into `hits`, the batch of
    // the thread it runs on; may run on several threads at once.
    using Hasher = std::function<HashedFile(const Job& job, ResultBatch& hits)>;
    // Takes the result of job `j`.
    using Sink = std::function<void(std::size_t j, HashedFile&& file)>;

    virtual ~FileHashPool() = default;

    // `hits` is the caller's batch, for what it hashes itself.
    virtual void hash_in_order(const std::vector<Job>& jobs, const Hasher& hasher,
                               ResultBatch& hits, const Sink& sink) = 0;

    // A worker's wait for its next directory (ITEM) or the end (END).
    virtual Take take(InputItem& item) = 0;
    // Where a worker's big files offer their pieces; null when none is.
    virtual ShareChannel* channel() { return nullptr; }
    // What helping workers hashed so far.
    virtual ShareStats stats() const { return {}; }

    // The pool of one walk: sharing unless the settings turn it off.
    static std::unique_ptr<FileHashPool> for_walk(Context& context);
};

class SerialPool : public FileHashPool {
  public:
    // The walk's input queue, for take; none for a pool that only hashes.
    explicit SerialPool(WorkQueue<InputItem>* input = nullptr) : _input(input) {}
    void hash_in_order(const std::vector<Job>& jobs, const Hasher& hasher, ResultBatch& hits,
                       const Sink& sink) override;
    Take take(InputItem& item) override;

    // A pool for callers outside a walk.
    static SerialPool& alone();

  private:
    WorkQueue<InputItem>* _input;
};

class SharingPool : public FileHashPool {
  public:
    explicit SharingPool(Context& context);
    ~SharingPool() override;
    // The files are hashed alone while no worker is spare; from the first
    // one on that another worker is spare (and at least two are left), they
    // are shared (FileShare).
    void hash_in_order(const std::vector<Job>& jobs, const Hasher& hasher, ResultBatch& hits,
                       const Sink& sink) override;
    Take take(InputItem& item) override;
    ShareChannel* channel() override { return _channel.get(); }
    ShareStats stats() const override;

  private:
    std::unique_ptr<ShareChannel> _channel;
};

}  // namespace dorvex
