// The least a BLAKE3 checker must do: walk a tree and hash every regular file
// in 128 KiB reads with the bare BLAKE3 library, nothing else (no index, no
// events), with two threads sharing the work by directory. Prints files/s and
// MB/s: the reference for the engine's throughput on large files.
//   blake3_floor_tool DIR [THREADS]
#include <blake3.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hashfile.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/work_queue.h"

namespace {

using namespace dorvex;

struct Totals {
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> checksum{0};  // keeps the digests from being optimised away
};

std::uint64_t hash_file(const std::string& path, unsigned char* buf, Totals& totals) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) throw SystemError("open", path, errno);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, BLOCKSIZE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("read", path, errno);
        if (n == 0) break;
        blake3_hasher_update(&hasher, buf, static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
    totals.checksum += out[0];
    return total;
}

void process_directory(const std::string& dir, WorkQueue<std::string>& queue, Totals& totals,
                       unsigned char* buf) {
    std::vector<std::string> files;
    for (const DirEntry& entry : list_directory(dir)) {
        if (entry.name[0] == '.') continue;
        const Classification c = classify(dir, entry);
        if (c.kind == FileKind::DIRECTORY) queue.put(join_path(dir, entry.name));
        if (c.kind == FileKind::REGULAR) files.push_back(join_path(dir, entry.name));
    }
    for (const std::string& path : files) {
        totals.bytes += hash_file(path, buf, totals);
        ++totals.files;
    }
}

void worker(WorkQueue<std::string>& queue, Totals& totals) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[BLOCKSIZE]);
    std::string dir;
    while (queue.take(dir) == Take::ITEM) {
        try {
            process_directory(dir, queue, totals, buf.get());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "blake3_floor_tool: %s\n", e.what());
            ++totals.errors;
        }
        queue.task_done();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DIR [THREADS]\n", argv[0]);
        return 2;
    }
    const int threads = argc == 3 ? std::atoi(argv[2]) : 2;
    if (threads < 1) {
        std::fprintf(stderr, "THREADS must be at least 1\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    WorkQueue<std::string> queue;
    Totals totals;
    queue.put(argv[1]);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, std::ref(queue), std::ref(totals));
    queue.join();
    for (int i = 0; i < threads; ++i) queue.put_end();
    for (std::thread& t : pool) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf(
        "%s: %llu files, %.1f MB in %.3f s with %d threads of bare BLAKE3: %.0f files/s, "
        "%.1f MB/s (%llu)\n",
        argv[1], static_cast<unsigned long long>(totals.files.load()),
        static_cast<double>(totals.bytes.load()) / 1e6, seconds, threads,
        static_cast<double>(totals.files.load()) / seconds,
        static_cast<double>(totals.bytes.load()) / 1e6 / seconds,
        static_cast<unsigned long long>(totals.checksum.load() % 256));
    return totals.errors == 0 ? 0 : 1;
}
