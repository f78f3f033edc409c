#include "core/walk.h"

#include <string>
#include <system_error>

#include "platform/error.h"

namespace dorvex {

Walk::Walk(Context& context) : _context(context), _pool(FileHashPool::for_walk(context)) {}

Walk::~Walk() {
    _end_workers();
}

void Walk::start() {
    // Without a worker nothing would ever take a directory: the run would hang.
    if (_context.settings.num_workers < 1) throw Error("The number of workers must be at least 1!");
    const auto wanted = static_cast<std::size_t>(_context.settings.num_workers);
    _workers.reserve(wanted);
    try {
        while (_workers.size() < wanted)
            _workers.push_back(std::make_unique<IndexThread>(_context, *_pool));
    } catch (const std::system_error& e) {
        const std::size_t started = _workers.size();
        _end_workers();
        throw Error("Could not start " + std::to_string(wanted - started) + " of " +
                    std::to_string(wanted) + " worker threads: " + e.code().message());
    }
}

void Walk::run(const std::vector<std::string>& roots) {
    for (const std::string& root : roots) _context.add_input(root);
    // Subdirectories are queued before their directory is marked done, so
    // nothing is unfinished only once the whole walk is over.
    _context.input_queue().join();
    _end_workers();
    _context.result_queue().put_end();
}

void Walk::_end_workers() {
    for (std::size_t i = 0; i < _workers.size(); ++i) _context.end_input();
    for (auto& worker : _workers) worker->join();
    _workers.clear();
}

void walk(Context& context, const std::vector<std::string>& roots) {
    Walk w(context);
    w.start();
    w.run(roots);
}

}  // namespace dorvex
