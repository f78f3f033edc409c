// Makes the benchmark trees, with random content from a fixed seed so that
// every machine hashes the same bytes:
//   make_tree_tool small DIR    100,000 files of 4 KiB in 1,000 directories
//   make_tree_tool medium DIR   2,000 files of 1 MiB in 100 directories
// The tree is built under DIR.partial and renamed to DIR when complete, so a
// DIR that exists is always whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

// splitmix64: fast, and seeded per file so that content does not depend on
// the order of creation.
void fill_random(std::vector<unsigned char>& buf, std::uint64_t seed) {
    std::uint64_t state = seed;
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        std::memcpy(&buf[i], &z, 8);
    }
}

void write_whole(const std::string& path, const std::vector<unsigned char>& data) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.is_open()) throw SystemError("create", path, errno);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw SystemError("write", path, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (fd.close() != 0) throw SystemError("close", path, errno);
}

void make_tree(const Shape& shape, const std::string& root) {
    const std::string partial = root + ".partial";
    std::filesystem::remove_all(partial);
    std::filesystem::create_directories(partial);
    std::vector<unsigned char> buf(shape.file_size);
    char name[64];
    std::uint64_t file_no = 0;
    for (int d = 0; d < shape.dirs; ++d) {
        std::snprintf(name, sizeof name, "/d%04d", d);
        const std::string dir = partial + name;
        if (::mkdir(dir.c_str(), 0755) != 0) throw SystemError("mkdir", dir, errno);
        for (int f = 0; f < shape.files_per_dir; ++f, ++file_no) {
            fill_random(buf, 0x5eed0000ULL + file_no);
            std::snprintf(name, sizeof name, "/f%06llu.bin",
                          static_cast<unsigned long long>(file_no));
            write_whole(dir + name, buf);
        }
    }
    std::filesystem::rename(partial, root);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s small|medium DIR\n", argv[0]);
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
    std::fprintf(stderr, "unknown tree '%s': small or medium\n", argv[1]);
    return 2;
}
