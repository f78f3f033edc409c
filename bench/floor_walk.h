// The walk shared by the floor tools: threads share a tree by directory
// through a WorkQueue, as the engine's workers do, skip dot entries, and hand
// every regular file with a reused 128 KiB buffer to a per-file function that
// returns the bytes it read. Errors are printed and counted, not thrown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hashfile.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/work_queue.h"

namespace dorvex::bench {

struct WalkResult {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t errors = 0;
    double seconds = 0;
};

// "TOOL DIR [THREADS]": the thread count (default 2), or 0 after printing the usage.
inline int parse_threads(int argc, char** argv) {
    const int threads = argc == 3 ? std::atoi(argv[2]) : argc == 2 ? 2 : 0;
    if (threads < 1) std::fprintf(stderr, "usage: %s DIR [THREADS>=1]\n", argv[0]);
    return threads < 1 ? 0 : threads;
}

// PerFile: std::uint64_t(const std::string& path, unsigned char* buf).
template <class PerFile>
WalkResult walk_tree(const std::string& root, int threads, const char* tool, PerFile per_file) {
    std::atomic<std::uint64_t> files{0}, bytes{0}, errors{0};
    WorkQueue<std::string> queue;
    const auto process = [&](const std::string& dir, unsigned char* buf) {
        std::vector<std::string> found;
        const FileDescriptor fd = open_directory(dir);
        const DirRef here{fd.get(), dir};
        for (const DirEntry& entry : list_directory(here)) {
            if (entry.name[0] == '.') continue;  // the checker skips dot entries too
            const Classification c = classify(here, entry);
            if (c.kind == FileKind::DIRECTORY) queue.put(join_path(dir, entry.name));
            if (c.kind == FileKind::REGULAR) found.push_back(join_path(dir, entry.name));
        }
        for (const std::string& path : found) {
            bytes += per_file(path, buf);
            ++files;
        }
    };
    const auto worker = [&] {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[BLOCKSIZE]);
        std::string dir;
        while (queue.take(dir) == Take::ITEM) {
            try {
                process(dir, buf.get());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", tool, e.what());
                ++errors;
            }
            queue.task_done();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    queue.put(root);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
    queue.join();
    for (int i = 0; i < threads; ++i) queue.put_end();
    for (std::thread& t : pool) t.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return {files.load(), bytes.load(), errors.load(),
            std::chrono::duration<double>(elapsed).count()};
}

}  // namespace dorvex::bench
