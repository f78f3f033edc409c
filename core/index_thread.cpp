#include "core/index_thread.h"

#include <exception>
#include <vector>

#include "core/file_share.h"
#include "core/ignore.h"
#include "core/index.h"
#include "core/result_batch.h"
#include "platform/atomic_file.h"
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
    bool left_out = false;  // a link not followed: reported as ignored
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
    std::vector<bool> left_out;  // of files; filled only once a file is left out
    std::vector<Subdir> subdirs;
    std::vector<std::string> stale;  // temporary index files a writer may have left
    for (const DirEntry& entry : list_directory(dirfd.get(), dir)) {
        // Dot entries, the index and the ignore file among them, are never
        // hashed, indexed, descended into or matched against ignore rules.
        if (entry.name[0] == '.') {
            if (update && AtomicFile::is_temp_name_of(entry.name, _context.settings.index_filename))
                stale.push_back(entry.name);
            if (_context.settings.show_ignored_only && !_context.is_dorvex_file(entry.name))
                _context.log(Status::IGNORE, join_path(dir, entry.name));
            continue;
        }
        const Classification c = classify(dirfd.get(), entry);
        if (c.kind == FileKind::DIRECTORY) {
            if (_context.settings.skip_symlinks && c.symlink) continue;
            // Not followed: shown as ignored, and nothing of its target is read.
            if (c.foreign) {
                subdirs.push_back({entry.name, {}, true});
                continue;
            }
            // A link is walked as what it leads to; anything else as itself,
            // so that a link put in its place later does not pass for it.
            if (auto id = file_id_at(dirfd.get(), entry.name, c.symlink))
                subdirs.push_back({entry.name, *id});
        } else if (c.kind == FileKind::REGULAR) {
            if (c.foreign) {
                left_out.resize(files.size());  // the files before are not left out
                left_out.push_back(true);
            }
            files.push_back(entry.name);
        }
    }
    if (!left_out.empty()) left_out.resize(files.size());

    Index index(_context, dir, std::move(files), !update, dirfd.get());
    index.leave_out(std::move(left_out));
    index.load();
    auto ignore = std::make_shared<const Ignore>(_context, dir, item.ignore, dirfd.get());

    if (_context.settings.show_ignored_only) {
        index.show_ignored_only(*ignore);
    } else {
        index.calc_hashes(ignore.get());
        index.check_fix(_context.settings.force);
        // What a writer killed outright left (no handler ran to remove it);
        // the temporary file of a run still writing here is left alone.
        for (const std::string& name : stale)
            AtomicFile::remove_stale(dirfd.get(), name, join_path(dir, name));
        if (update && index.save()) _context.log(Status::UPDATE_INDEX, "");
    }

    for (const Subdir& sub : subdirs) {
        if (sub.left_out || ignore->should_ignore(sub.name))
            _context.log(Status::IGNORE, sub.name + "/");
        else
            _context.add_input(join_path(dir, sub.name), ignore, trail, sub.id);
    }
}

}  // namespace dorvex
