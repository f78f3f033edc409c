// Makes the benchmark trees, with random content from a fixed seed so that
// every machine hashes the same bytes:
//   make_tree_tool small DIR    100,000 files of 4 KiB in 1,000 directories
//   make_tree_tool medium DIR   2,000 files of 1 MiB in 100 directories
//   make_tree_tool large DIR    4 files of 512 MiB in one directory
//   make_tree_tool huge DIR     one file of 2 GiB
// The tree is built under DIR.partial and renamed to DIR when complete, so a
// DIR that exists is always whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using dorvex::FileDescriptor;
using dorvex::SystemError;

struct Shape {
    const char* name;
    int dirs;
    int files_per_dir;
    std::size_t file_size;
};

constexpr Shape SHAPES[] = {
    {"small", 1000, 100, 4096},
    {"medium", 100, 20, 1 << 20},
    {"large", 1, 4, std::size_t{512} << 20},
    {"huge", 1, 1, std::size_t{2048} << 20},
};

// Files are written in pieces of at most this size, so a large file does not
// need its whole size in memory.
constexpr std::size_t PIECE = 8 << 20;

// splitmix64: fast, and seeded per file so that content does not depend on
// the order of creation. `state` carries over from one piece to the next.
void fill_random(std::vector<unsigned char>& buf, std::uint64_t& state) {
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        std::memcpy(&buf[i], &z, 8);
    }
}

void write_all(int fd, const std::string& path, const std::vector<unsigned char>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw SystemError("write", path, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

// `size` random bytes from `seed`, written piece by piece.
void write_random_file(const std::string& path, std::size_t size, std::uint64_t seed,
                       std::vector<unsigned char>& buf) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.is_open()) throw SystemError("create", path, errno);
    std::uint64_t state = seed;
    for (std::size_t left = size; left > 0;) {
        buf.resize(std::min(left, PIECE));
        fill_random(buf, state);
        write_all(fd.get(), path, buf);
        left -= buf.size();
    }
    if (fd.close() != 0) throw SystemError("close", path, errno);
}

void make_tree(const Shape& shape, const std::string& root) {
    const std::string partial = root + ".partial";
    std::filesystem::remove_all(partial);
    std::filesystem::create_directories(partial);
    std::vector<unsigned char> buf;
    char name[64];
    std::uint64_t file_no = 0;
    for (int d = 0; d < shape.dirs; ++d) {
        std::snprintf(name, sizeof name, "/d%04d", d);
        const std::string dir = partial + name;
        if (::mkdir(dir.c_str(), 0755) != 0) throw SystemError("mkdir", dir, errno);
        for (int f = 0; f < shape.files_per_dir; ++f, ++file_no) {
            std::snprintf(name, sizeof name, "/f%06llu.bin",
                          static_cast<unsigned long long>(file_no));
            write_random_file(dir + name, shape.file_size, 0x5eed0000ULL + file_no, buf);
        }
    }
    std::filesystem::rename(partial, root);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s small|medium|large|huge DIR\n", argv[0]);
        return 2;
    }
    for (const Shape& shape : SHAPES) {
        if (std::string(argv[1]) != shape.name) continue;
        if (std::filesystem::exists(argv[2])) {
            std::fprintf(stderr, "%s exists already\n", argv[2]);
            return 1;
        }
        try {
            make_tree(shape, argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make_tree_tool: %s\n", e.what());
            return 1;
        }
        std::printf("%s: %d files of %zu bytes in %d directories\n", argv[2],
                    shape.dirs * shape.files_per_dir, shape.file_size, shape.dirs);
        return 0;
    }
    std::fprintf(stderr, "unknown tree '%s': small, medium or large\n", argv[1]);
    return 2;
}
