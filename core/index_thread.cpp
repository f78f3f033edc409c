#include "core/index_thread.h"

#include <exception>
#include <optional>
#include <vector>

#include "core/file_share.h"
#include "core/ignore.h"
#include "core/index.h"
#include "core/piece_share.h"
#include "core/result_batch.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace dorvex {

namespace {

// The directory's place in the walk, once it is checked to be the directory
// that its parent listed. A directory that is one of its own ancestors (a
// link back up the tree) would make the walk repeat forever.
std::shared_ptr<const DirTrail> enter(const InputItem& item, int dirfd) {
    const FileId id = file_id(dirfd, item.path);
    if (item.listed && *item.listed != id)
        throw Error("open directory '" + item.path + "': not the directory that was listed");
    for (const DirTrail* up = item.trail.get(); up != nullptr; up = up->parent.get())
        if (up->dev == id.dev && up->ino == id.ino)
            throw Error("file system loop: this is the directory '" + up->path + "' again");
    return std::make_shared<const DirTrail>(DirTrail{id.dev, id.ino, item.path, item.trail});
}

struct Subdir {
    std::string name;
    FileId id;
};

}  // namespace

IndexThread::IndexThread(Context& context)
    : update(context.settings.update),
      _context(context),
      _input_queue(context.input_queue()),
      _t([this] { _run(); }) {}

IndexThread::~IndexThread() {
    if (_t.joinable()) _t.detach();
}

void IndexThread::join() {
    if (_t.joinable()) _t.join();
}

void IndexThread::_run() {
    // Files of this worker are hashed in pieces with the idle ones.
    std::optional<PieceShare::Pool> pool;
    if (_context.settings.share_hashing) pool.emplace(_input_queue, _context.settings.num_workers);
    InputItem item;
    while (_input_queue.take(item) == Take::ITEM) {
        if (item.share) {
            // An invitation: hashing failures are the owner's to report.
            {
                ResultBatch hits(_context.result_queue());
                item.share->help(hits);
            }
            item = InputItem{};
            _input_queue.task_done();
            continue;
        }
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

    std::vector<std::string> files;
    std::vector<Subdir> subdirs;
    for (const DirEntry& entry : list_directory(dirfd.get(), dir)) {
        // Dot entries, the index and the ignore file among them, are never
        // hashed, indexed, descended into or matched against ignore rules.
        if (entry.name[0] == '.') {
            if (_context.settings.show_ignored_only && !_context.is_dorvex_file(entry.name))
                _context.log(Status::IGNORE, join_path(dir, entry.name));
            continue;
        }
        const Classification c = classify(dirfd.get(), entry);
        if (c.kind == FileKind::DIRECTORY) {
            if (_context.settings.skip_symlinks && c.symlink) continue;
            // A link is walked as what it leads to; anything else as itself,
            // so that a link put in its place later does not pass for it.
            if (auto id = file_id_at(dirfd.get(), entry.name, c.symlink))
                subdirs.push_back({entry.name, *id});
        } else if (c.kind == FileKind::REGULAR) {
            files.push_back(entry.name);
        }
    }

    Index index(_context, dir, std::move(files), !update, dirfd.get());
    index.load();
    auto ignore = std::make_shared<const Ignore>(_context, dir, item.ignore, dirfd.get());

    if (_context.settings.show_ignored_only) {
        index.show_ignored_only(*ignore);
    } else {
        index.calc_hashes(ignore.get());
        index.check_fix(_context.settings.force);
        if (update && index.save()) _context.log(Status::UPDATE_INDEX, "");
    }

    for (const Subdir& sub : subdirs) {
        if (ignore->should_ignore(sub.name))
            _context.log(Status::IGNORE, sub.name + "/");
        else
            _context.add_input(join_path(dir, sub.name), ignore, trail, sub.id);
    }
}

}  // namespace dorvex
