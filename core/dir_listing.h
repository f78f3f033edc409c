// Entering and listing one directory of a walk, shared by every command that
// walks trees the way the checker does: the directory entered must be the one
// its parent listed and no ancestor of itself; its entries are split into
// regular files and subdirectories by the same rules everywhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/input_item.h"
#include "platform/file_system.h"

namespace dorvex {

struct Subdir {
    std::string name;
    FileId id;
    std::string error;      // why its identity could not be taken, if it could not
    bool left_out = false;  // a link not followed: reported as ignored
};

struct DirListing {
    std::vector<std::string> files;  // regular files (links followed), listing order
    std::vector<bool> left_out;      // of files; empty unless a file is a link not followed
    std::vector<Subdir> subdirs;     // directories to walk, listing order
    std::vector<std::string> stale;  // in update mode: temporary index files a writer may have left
};

// The directory's place in the walk, once it is checked to be the directory
// that its parent listed. A directory that is one of its own ancestors (a
// link back up the tree) would make the walk repeat forever.
std::shared_ptr<const DirTrail> enter(const InputItem& item, int dirfd);

// Lists the open directory `dirfd` at `dir`. Dot entries are left out (posted
// as IGNORE in show-ignored-only mode, but for the index and ignore files).
// A symbolic link owned by neither root, this user nor its target's owner is
// not followed: it is marked left out, and nothing of its target is read.
DirListing list_entries(Context& context, int dirfd, const std::string& dir);

}  // namespace dorvex
