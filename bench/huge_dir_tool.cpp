// Makes the "huge" benchmark directory: one directory holding N files of one
// byte each (default 1,000,000), named f0000000 upwards, the way mail stores,
// camera dumps and caches fill a single directory.
//   huge_dir_tool DIR [FILES]
// Files are created relative to the directory's descriptor, so a million of
// them take seconds. The directory is built as DIR.partial and renamed to DIR
// when complete, so a DIR that exists is always whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/file_descriptor.h"

namespace {

using dorvex::FileDescriptor;
using dorvex::SystemError;

// The byte is a hole (a zero byte that is never written): no data block is
// allocated, which makes creation several times faster than a write, and the
// reader does the same open, read and close either way.
void make_file(int dir_fd, const std::string& dir, const char* name) {
    FileDescriptor fd(::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.is_open()) throw SystemError("create", dir + "/" + name, errno);
    if (::ftruncate(fd.get(), 1) != 0) throw SystemError("truncate", dir + "/" + name, errno);
    if (fd.close() != 0) throw SystemError("close", dir + "/" + name, errno);
}

void make_huge(const std::string& root, long files) {
    const std::string partial = root + ".partial";
    std::filesystem::remove_all(partial);
    if (::mkdir(partial.c_str(), 0755) != 0) throw SystemError("mkdir", partial, errno);
    FileDescriptor dir(::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.is_open()) throw SystemError("open", partial, errno);
    char name[32];
    for (long i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "f%07ld", i);
        make_file(dir.get(), partial, name);
    }
    std::filesystem::rename(partial, root);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DIR [FILES]\n", argv[0]);
        return 2;
    }
    const long files = argc == 3 ? std::atol(argv[2]) : 1000000;
    if (files < 1) {
        std::fprintf(stderr, "%s: FILES must be a positive number\n", argv[0]);
        return 2;
    }
    if (std::filesystem::exists(argv[1])) {
        std::fprintf(stderr, "%s exists already\n", argv[1]);
        return 1;
    }
    try {
        make_huge(argv[1], files);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "huge_dir_tool: %s\n", e.what());
        return 1;
    }
    std::printf("%s: %ld files of 1 byte in one directory\n", argv[1], files);
    return 0;
}
