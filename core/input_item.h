// A directory still to check, with the ignore rules of its parent (none for a
// root given on the command line) and the directories above it in the walk.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace dorvex {

class Ignore;

// One directory of the walk and, through `parent`, its ancestors: a directory
// that turns out to be one of its own ancestors is a file-system loop.
struct DirTrail {
    dev_t dev;
    ino_t ino;
    std::string path;
    std::shared_ptr<const DirTrail> parent;
};

struct InputItem {
    std::string path;
    std::shared_ptr<const Ignore> ignore;
    std::shared_ptr<const DirTrail> trail;  // the parent directory's trail
    // What the path was when the parent listed it (none for a root): a
    // directory found swapped for another one, or a link, is not entered.
    std::optional<FileId> listed{};
};

}  // namespace dorvex
