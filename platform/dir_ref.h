// A directory opened for work relative to it, and a file in it. Everything a
// directory's check reads or writes goes through the descriptor, so that a
// directory swapped for another one (or a link) under the same path meanwhile
// is never the one touched; the paths only name things in messages.
#pragma once

#include <fcntl.h>

#include <string>

#include "platform/path.h"

namespace dorvex {

// The entry `name` of an open directory: what an *at(2) call takes, and the
// path that names it in errors.
struct FileRef {
    int dirfd;
    std::string name;  // relative to dirfd
    std::string path;
};

// The open directory `fd`, whose path is `path`. The descriptor is the
// caller's and stays open while the DirRef is used. {AT_FDCWD, ""} is the
// working directory, whose entries are then named by their paths.
struct DirRef {
    int fd;
    std::string path;

    FileRef at(const std::string& name) const { return {fd, name, join_path(path, name)}; }
};

}  // namespace dorvex
