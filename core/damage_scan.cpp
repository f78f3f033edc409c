/*
 * Finds the damaged files under one root by running the check over it with update, force and
 * show-ignored-only turned off, while a reader thread drains the result queue as the walk goes.
 * DMG events under the root become Damage records, with the path split into root and relative
 * part. Index damage and internal exceptions become error texts, and every other event is dropped.
 * The workers and the reader start inside `start_threads` before the walk runs on the calling
 * thread.
 */
#include "core/damage_scan.h"

#include <thread>

#include "core/walk.h"
#include "platform/path.h"

namespace dorvex {

DamageScan DamageScan::run(const Settings& settings, const std::string& root,
                           const ScanThreadStart& start_threads) {
    // Settings are copied because the context's own record is const once it is constructed.
    Settings verify = settings;
    verify.update = false;
    verify.force = false;
    verify.show_ignored_only = false;
    Context context(verify);

    // The result queue is read while the walk runs, so that the events of a
    // large tree (mostly "ok") never pile up in memory.
    DamageScan scan;
    // Every damaged path below the root begins with this text, so cutting it off leaves `rel`.
    const std::string prefix = join_path(root, "");
    auto collect = [&] {
        ResultItem item;
        while (context.result_queue().take(item) == Take::ITEM) {
            context.result_queue().task_done();
            auto* status = std::get_if<StatusEvent>(&item);
            if (status == nullptr) continue;
            if (status->stat == Status::ERR_DMG) {
                // A path that does not begin with the prefix, or is only the prefix, would give no
                // usable `rel`, so it is kept as an error instead.
                if (status->path.compare(0, prefix.size(), prefix) != 0 ||
                    status->path.size() == prefix.size()) {
                    scan.errors.push_back(status->path + ": damaged file outside " + root);
                    continue;
                }
                scan.damaged.push_back(
                    Damage{status->path, root, status->path.substr(prefix.size())});
            } else if (status->stat == Status::ERR_IDX) {
                scan.errors.push_back(status->path + ": index damaged");
            } else if (status->stat == Status::INTERNALEXCEPTION) {
                scan.errors.push_back(status->path);
            }
        }
    };

    Walk walk(context);
    std::thread reader;
    start_threads(ScanThread::WORKERS, [&] { walk.start(); });
    start_threads(ScanThread::READER, [&] { reader = std::thread(collect); });
    try {
        walk.run({root});
    } catch (...) {
        // Ending the queue stops the reader's loop, so the join cannot hang before the exception
        // is rethrown.
        context.result_queue().put_end();
        reader.join();
        throw;
    }
    reader.join();
    return scan;
}

}  // namespace dorvex
