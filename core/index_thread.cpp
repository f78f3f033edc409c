#include "core/index_thread.h"

#include <exception>
#include <optional>
#include <vector>

#include "core/dir_listing.h"
#include "core/ignore.h"
#include "core/index.h"
#include "core/piece_share.h"
#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace dorvex {

IndexThread::IndexThread(Context& context, FileHashPool& pool)
    : _update(context.settings.update),
      _context(context),
      _input_queue(context.input_queue()),
      _pool(pool),
      _t([this] { _run(); }) {}

IndexThread::~IndexThread() {
    if (_t.joinable()) _t.detach();
}

void IndexThread::join() {
    if (_t.joinable()) _t.join();
}

void IndexThread::_run() {
    // Files of this worker are hashed in pieces with the idle ones.
    std::optional<PieceShare::Pool> pieces;
    if (ShareChannel* channel = _pool.channel()) pieces.emplace(*channel);
    InputItem item;
    while (_pool.take(item) == Take::ITEM) {
        try {
            _process_root(item);
        } catch (const std::exception& e) {
            _context.log(Status::INTERNALEXCEPTION, item.path + ": " + e.what());
        }
        item = InputItem{};  // let go of the parent's ignore rules now
        _input_queue.task_done();
    }
}

void IndexThread::_process_root(const InputItem& item) {
    const std::string& dir = item.path;
    // All the directory's own work goes through this descriptor: what is
    // listed, hashed and checked is the directory that was entered.
    const FileDescriptor dirfd = open_directory(dir);
    std::shared_ptr<const DirTrail> trail = enter(item, dirfd.get());

    DirListing listing = list_entries(_context, dirfd.get(), dir);

    const DirRef here{dirfd.get(), dir};
    Index index(_context, here, std::move(listing.files), !_update);
    index.leave_out(std::move(listing.left_out));
    index.load();
    auto ignore = std::make_shared<const Ignore>(_context, here, item.ignore);

    if (_context.settings.show_ignored_only) {
        index.show_ignored_only(*ignore);
    } else {
        index.calc_hashes(ignore.get(), _pool);
        index.check_fix(_context.settings.force);
        // What a writer killed outright left (no handler ran to remove it);
        // the temporary file of a run still writing here is left alone.
        for (const std::string& name : listing.stale) AtomicFile::remove_stale(here.at(name));
        if (_update && index.save()) _context.log(Status::UPDATE_INDEX, "");
    }

    for (const Subdir& sub : listing.subdirs) {
        if (sub.left_out || ignore->should_ignore(sub.name))
            _context.log(Status::IGNORE, sub.name + "/");
        else if (!sub.error.empty())
            _context.log(Status::INTERNALEXCEPTION, join_path(dir, sub.name) + ": " + sub.error);
        else
            _context.add_input(join_path(dir, sub.name), ignore, trail, sub.id);
    }
}

}  // namespace dorvex
