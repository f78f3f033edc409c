// How to get a big file's bytes to the hash: one thread hashes one file with
// the BLAKE3 library, its bytes fetched one way, and prints the seconds it
// took. The ways: `read` in 128 KiB blocks (what the engine does), `read` in
// 1 MiB and 8 MiB blocks, a mapping with sequential and huge-page advice
// (no copy at all), and O_DIRECT reads of 8 MiB (no page cache: only for a
// cold file). bench/scripts/map_read.sh times them side by side.
//   map_read_tool FILE read128k|read1m|read8m|mmap|direct8m
#include <blake3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using namespace dorvex;

void by_reads(int fd, std::size_t block, const std::string& path, blake3_hasher& h) {
    void* mem = nullptr;
    if (::posix_memalign(&mem, 4096, block) != 0) throw Error("out of memory");
    auto* buf = static_cast<unsigned char*>(mem);
    for (;;) {
        const ssize_t n = ::read(fd, buf, block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("read", path, errno);
        if (n == 0) break;
        blake3_hasher_update(&h, buf, static_cast<std::size_t>(n));
    }
    std::free(mem);
}

void by_mapping(int fd, const std::string& path, blake3_hasher& h) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw SystemError("stat", path, errno);
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) return;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) throw SystemError("mmap", path, errno);
    ::madvise(map, size, MADV_SEQUENTIAL);
    ::madvise(map, size, MADV_HUGEPAGE);
    // Fed in 128 KiB steps, as progress is reported per block.
    const auto* p = static_cast<const unsigned char*>(map);
    for (std::size_t at = 0; at < size; at += 131072)
        blake3_hasher_update(&h, p + at, std::min<std::size_t>(131072, size - at));
    ::munmap(map, size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE read128k|read1m|read8m|mmap|direct8m\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1], how = argv[2];
    try {
        const auto start = std::chrono::steady_clock::now();
        const int flags = O_RDONLY | O_CLOEXEC | (how == "direct8m" ? O_DIRECT : 0);
        FileDescriptor fd(::open(path.c_str(), flags));
        if (!fd.is_open()) throw SystemError("open", path, errno);
        if (how != "direct8m") ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        blake3_hasher h;
        blake3_hasher_init(&h);
        if (how == "read128k")
            by_reads(fd.get(), 131072, path, h);
        else if (how == "read1m")
            by_reads(fd.get(), 1 << 20, path, h);
        else if (how == "read8m" || how == "direct8m")
            by_reads(fd.get(), 8 << 20, path, h);
        else if (how == "mmap")
            by_mapping(fd.get(), path, h);
        else
            throw Error("unknown way '" + how + "'");
        unsigned char out[BLAKE3_OUT_LEN];
        blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s %s %.3f s %02x\n", path.c_str(), how.c_str(), took.count(), out[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "map_read_tool: %s\n", e.what());
        return 1;
    }
    return 0;
}
