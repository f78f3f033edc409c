// How to get a big file's bytes to the hash: one thread hashes one file with
// the BLAKE3 library, its bytes fetched one way, and prints the seconds it
// took. The ways: `read` in 128 KiB blocks (what the engine does), `read` in
// 1 MiB and 8 MiB blocks, a mapping with sequential and huge-page advice
// (no copy at all), and O_DIRECT reads of 8 MiB (no page cache: only for a
// cold file). With THREADS (default 1), that many threads each hash their own
// equal part of the file (as the engine's pieces do, though the digest is then
// of nothing): with every core hashing, what the copy saves can differ from
// what it costs one thread. bench/scripts/map_read.sh times them side by side.
//   map_read_tool FILE read128k|read1m|read8m|mmap|direct8m [THREADS]
#include <blake3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using namespace dorvex;

// The part [from, to) of the file: `to` is where reads stop (a multiple of
// the block, or the file's size).
void by_reads(int fd, std::size_t block, std::size_t from, std::size_t to, const std::string& path,
              blake3_hasher& h) {
    void* mem = nullptr;
    if (::posix_memalign(&mem, 4096, block) != 0) throw Error("out of memory");
    auto* buf = static_cast<unsigned char*>(mem);
    for (std::size_t at = from; at < to;) {
        // A whole block is asked for, as O_DIRECT needs; parts end on a
        // block boundary but for the last, which ends with the file.
        const ssize_t n = ::pread(fd, buf, block, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("read", path, errno);
        if (n == 0) break;
        const std::size_t used = std::min(static_cast<std::size_t>(n), to - at);
        blake3_hasher_update(&h, buf, used);
        at += used;
    }
    std::free(mem);
}

void by_mapping(int fd, std::size_t from, std::size_t to, const std::string& path,
                blake3_hasher& h) {
    if (to == from) return;
    void* map = ::mmap(nullptr, to - from, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(from));
    if (map == MAP_FAILED) throw SystemError("mmap", path, errno);
    ::madvise(map, to - from, MADV_SEQUENTIAL);
    ::madvise(map, to - from, MADV_HUGEPAGE);
    // Fed in 128 KiB steps, as progress is reported per block.
    const auto* p = static_cast<const unsigned char*>(map);
    for (std::size_t at = 0; at < to - from; at += 131072)
        blake3_hasher_update(&h, p + at, std::min<std::size_t>(131072, to - from - at));
    ::munmap(map, to - from);
}

// One thread's part, hashed the way `how` says.
void hash_part(int fd, const std::string& how, std::size_t from, std::size_t to,
               const std::string& path, unsigned char* out) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (how == "read128k")
        by_reads(fd, 131072, from, to, path, h);
    else if (how == "read1m")
        by_reads(fd, 1 << 20, from, to, path, h);
    else if (how == "read8m" || how == "direct8m")
        by_reads(fd, 8 << 20, from, to, path, h);
    else if (how == "mmap")
        by_mapping(fd, from, to, path, h);
    else
        throw Error("unknown way '" + how + "'");
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s FILE read128k|read1m|read8m|mmap|direct8m [THREADS]\n",
                     argv[0]);
        return 2;
    }
    const std::string path = argv[1], how = argv[2];
    const std::size_t threads = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
    try {
        if (threads == 0) throw Error("THREADS must be at least 1");
        const auto start = std::chrono::steady_clock::now();
        const int flags = O_RDONLY | O_CLOEXEC | (how == "direct8m" ? O_DIRECT : 0);
        FileDescriptor fd(::open(path.c_str(), flags));
        if (!fd.is_open()) throw SystemError("open", path, errno);
        if (how != "direct8m") ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) throw SystemError("stat", path, errno);
        const auto size = static_cast<std::size_t>(st.st_size);
        // Parts of whole 8 MiB blocks, the last to the end of the file.
        const std::size_t part = (size / threads + (8 << 20) - 1) / (8 << 20) * (8 << 20);
        std::vector<unsigned char> out(threads * BLAKE3_OUT_LEN);
        std::vector<std::exception_ptr> errors(threads);
        std::vector<std::thread> running;
        for (std::size_t t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                const std::size_t from = std::min(size, t * part);
                const std::size_t to = t + 1 == threads ? size : std::min(size, from + part);
                try {
                    hash_part(fd.get(), how, from, to, path, &out[t * BLAKE3_OUT_LEN]);
                } catch (...) {
                    errors[t] = std::current_exception();
                }
            });
        for (std::thread& t : running) t.join();
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s %s %zu %.3f s %02x\n", path.c_str(), how.c_str(), threads, took.count(),
                    out[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "map_read_tool: %s\n", e.what());
        return 1;
    }
    return 0;
}
