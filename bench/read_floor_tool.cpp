// The least any checker must do: walk a tree and read every regular file in
// 128 KiB blocks, discarding the data, with two threads sharing the work by
// directory as the engine's workers do. Prints files/s and MB/s.
//   read_floor_tool DIR [THREADS]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "floor_walk.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using namespace dorvex;

// Reads like hashfile: open, sequential advice, full blocks until the end.
std::uint64_t read_file_blocks(const std::string& path, unsigned char* buf) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) throw SystemError("open", path, errno);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, BLOCKSIZE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("read", path, errno);
        if (n == 0) return total;
        total += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = dorvex::bench::parse_threads(argc, argv);
    if (threads == 0) return 2;
    const dorvex::bench::WalkResult r =
        dorvex::bench::walk_tree(argv[1], threads, "read_floor_tool", read_file_blocks);
    std::printf("%s: %llu files, %.1f MB in %.3f s with %d threads: %.0f files/s, %.1f MB/s\n",
                argv[1], static_cast<unsigned long long>(r.files),
                static_cast<double>(r.bytes) / 1e6, r.seconds, threads,
                static_cast<double>(r.files) / r.seconds,
                static_cast<double>(r.bytes) / 1e6 / r.seconds);
    return r.errors == 0 ? 0 : 1;
}
