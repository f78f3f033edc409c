/*
 * Worker threads take directories from the context's input queue. Each directory is opened and
 * listed, its index is read and its ignore rules are built on the parent's; it is then handed to
 * the directory callback before its kept subdirectories are queued. run waits for the queue's
 * join, which returns only when no directory is unfinished, then posts one end marker per started
 * worker and joins them. A failing directory goes to the error callback, and its worker moves on.
 */
#include "core/tree_scan.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "core/dir_listing.h"
#include "core/ignore.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/path.h"

namespace dorvex {

namespace {

// Only these four fields carry over; the rest keep their defaults.
Settings scan_settings(const Settings& settings) {
    Settings s;
    s.index_filename = settings.index_filename;
    s.ignore_filename = settings.ignore_filename;
    s.skip_symlinks = settings.skip_symlinks;
    s.num_workers = settings.num_workers;
    return s;
}

}  // namespace

TreeScan::TreeScan(const Settings& settings, DirFn on_dir, ErrorFn on_error)
    : _context(scan_settings(settings)),
      _on_dir(std::move(on_dir)),
      _on_error(std::move(on_error)) {
    if (_context.settings.num_workers < 1) throw Error("The number of workers must be at least 1!");
}

void TreeScan::run(const std::vector<std::string>& roots) {
    std::vector<std::thread> workers;
    const auto wanted = static_cast<std::size_t>(_context.settings.num_workers);
    // One end marker per thread actually started, which may be fewer than wanted.
    auto end_workers = [&] {
        for (std::size_t i = 0; i < workers.size(); ++i) _context.end_input();
        for (std::thread& t : workers) t.join();
    };
    try {
        while (workers.size() < wanted) workers.emplace_back([this] { _work(); });
    } catch (const std::system_error& e) {
        // Fewer workers only make the scan slower; none would hang it.
        if (workers.empty())
            throw Error("Could not start any of " + std::to_string(wanted) +
                        " worker threads: " + e.code().message());
    }
    for (const std::string& root : roots) _context.add_input(root);
    // Subdirectories are queued before their directory is marked done.
    _context.input_queue().join();
    end_workers();
}

void TreeScan::_work() {
    WorkQueue<InputItem>& queue = _context.input_queue();
    InputItem item;
    while (queue.take(item) == Take::ITEM) {
        try {
            _scan(item);
        } catch (const std::exception& e) {
            // The subdirectories are queued only after the callback, so a throw anywhere in _scan
            // leaves the subtree unwalked.
            _on_error(item.path, e.what());
        }
        item = InputItem{};  // let go of the parent's ignore rules now
        queue.task_done();
    }
}

void TreeScan::_scan(const InputItem& item) {
    const std::string& dir = item.path;
    // A failure to open throws before the callback, so the directory reaches only the error
    // callback.
    const FileDescriptor dirfd = open_directory(dir);
    std::shared_ptr<const DirTrail> trail = enter(item, dirfd.get());
    DirListing listing = list_entries(_context, dirfd.get(), dir);

    const DirRef here{dirfd.get(), dir};
    ScanDir scan{dir, dirfd.get(), {}, join_path(dir, _context.settings.index_filename), {}, {}};
    try {
        const FileRef index = here.at(_context.settings.index_filename);
        if (exists(index)) scan.index = IndexFile::read(index);
    } catch (const std::exception& e) {
        scan.index_error = e.what();
    }
    // The rules are held by a shared pointer, so queued subdirectories keep them after this call
    // returns.
    auto ignore = std::make_shared<const Ignore>(_context, here, item.ignore);

    scan.files.reserve(listing.files.size());
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        std::string& name = listing.files[i];
        // A link not followed is ignored like a file the rules name.
        const bool left_out = !listing.left_out.empty() && listing.left_out[i];
        const bool ignored = left_out || ignore->should_ignore(name);
        scan.files.push_back({std::move(name), ignored, left_out});
    }
    _on_dir(scan);

    for (const Subdir& sub : listing.subdirs) {
        if (sub.left_out || ignore->should_ignore(sub.name)) continue;
        // A subdirectory that failed in the listing is reported and not queued.
        if (!sub.error.empty())
            _on_error(join_path(dir, sub.name), sub.error);
        else
            _context.add_input(join_path(dir, sub.name), ignore, trail, sub.id);
    }
}

}  // namespace dorvex
