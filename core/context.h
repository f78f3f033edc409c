// The one object per run: settings fixed at construction, the input queue of
// directories and the result queue of events. Construction throws Error when
// a file name lacks its leading dot, is not one plain entry name (contains
// '/' or NUL, is '.' or '..', longer than NAME_MAX), when both names are the
// same, or when the algorithm is unknown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/block_hook.h"
#include "core/input_item.h"
#include "core/result_item.h"
#include "platform/work_queue.h"

namespace dorvex {

struct Settings {
    long num_workers = 5;
    bool force = false;
    bool update = false;
    bool show_ignored_only = false;
    std::string hash_algo = "blake3";
    bool skip_symlinks = false;
    std::string index_filename = ".dorvex";
    std::string ignore_filename = ".dorvexignore";
    // Not a user setting: lets spare workers help hash the files of a
    // directory in work. Off, every directory is hashed by its own worker.
    // Read once, where a walk picks its FileHashPool.
    bool share_hashing = true;
    // Not a user setting: whether "ok " events carry the file's path. The
    // front end clears it when it neither prints nor logs them, which spares
    // a path text per file of a large tree; they are still counted.
    bool ok_paths = true;
    // Not a user setting: for tests, called after every block hashed.
    BlockHook block_hook = nullptr;
};

class Context {
  public:
    explicit Context(const Settings& settings = {});
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The run's one settings record: checked by the constructor, never
    // changed after.
    const Settings settings;

    WorkQueue<InputItem>& input_queue() { return *_input_queue; }
    WorkQueue<ResultItem>& result_queue() { return *_result_queue; }

    void log(Status stat, std::string path) {
        _result_queue->put(StatusEvent{stat, std::move(path)});
    }
    // Progress hits come once per block read, far more often than the
    // progress display changes: they do not wake the result thread, which
    // takes them with the next status event or at its time-out. (The engine
    // gathers its hits in a ResultBatch, which puts them the same way.)
    void hit(std::uint64_t cfiles = 0, std::uint64_t cbytes = 0) {
        std::vector<ResultItem> one{ProgressHit{cfiles, cbytes}};
        _result_queue->put_all(one, false);
    }
    void add_input(std::string path, std::shared_ptr<const Ignore> ignore = nullptr,
                   std::shared_ptr<const DirTrail> trail = nullptr,
                   std::optional<FileId> listed = std::nullopt) {
        _input_queue->put(InputItem{std::move(path), std::move(ignore), std::move(trail), listed});
    }
    void end_input() { _input_queue->put_end(); }
    bool is_dorvex_file(const std::string& name) const {
        return name == settings.index_filename || name == settings.ignore_filename;
    }

  private:
    std::unique_ptr<WorkQueue<InputItem>> _input_queue;
    std::unique_ptr<WorkQueue<ResultItem>> _result_queue;
};

}  // namespace dorvex
