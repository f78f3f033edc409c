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
#include <cstdio>
#include <string>

#include "floor_walk.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using namespace dorvex;

// Keeps the digests from being optimised away.
std::atomic<std::uint64_t> checksum{0};

std::uint64_t hash_file(const std::string& path, unsigned char* buf) {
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
    checksum += out[0];
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = dorvex::bench::parse_threads(argc, argv);
    if (threads == 0) return 2;
    const dorvex::bench::WalkResult r =
        dorvex::bench::walk_tree(argv[1], threads, "blake3_floor_tool", hash_file);
    std::printf(
        "%s: %llu files, %.1f MB in %.3f s with %d threads of bare BLAKE3: %.0f files/s, %.1f MB/s "
        "(%llu)\n",
        argv[1], static_cast<unsigned long long>(r.files), static_cast<double>(r.bytes) / 1e6,
        r.seconds, threads, static_cast<double>(r.files) / r.seconds,
        static_cast<double>(r.bytes) / 1e6 / r.seconds,
        static_cast<unsigned long long>(checksum.load() % 256));
    return r.errors == 0 ? 0 : 1;
}
