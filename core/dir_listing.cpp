#include "core/dir_listing.h"

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/path.h"

namespace dorvex {

namespace {

// A subdirectory whose identity cannot be taken (a disk error) is not
// walked, for nothing would tell it from a link put in its place; it is
// reported as its own failure, and its parent is checked as usual.
Subdir listed_subdir(const DirRef& dir, const std::string& name, bool follow) {
    try {
        return {name, file_id_at(dir.at(name), follow), {}};
    } catch (const SystemError& e) {
        return {name, {}, e.what()};
    }
}

}  // namespace

std::shared_ptr<const DirTrail> enter(const InputItem& item, int dirfd) {
    const FileId id = file_id(dirfd, item.path);
    if (item.listed && *item.listed != id)
        throw Error("open directory '" + item.path + "': not the directory that was listed");
    for (const DirTrail* up = item.trail.get(); up != nullptr; up = up->parent.get())
        if (up->dev == id.dev && up->ino == id.ino)
            throw Error("file system loop: this is the directory '" + up->path + "' again");
    return std::make_shared<const DirTrail>(DirTrail{id.dev, id.ino, item.path, item.trail});
}

DirListing list_entries(Context& context, int dirfd, const std::string& dir) {
    DirListing out;
    const Settings& settings = context.settings;
    const DirRef here{dirfd, dir};
    for (const DirEntry& entry : list_directory(here)) {
        // Dot entries, the index and the ignore file among them, are never
        // hashed, indexed, descended into or matched against ignore rules.
        if (entry.name[0] == '.') {
            if (settings.update && AtomicFile::is_temp_name_of(entry.name, settings.index_filename))
                out.stale.push_back(entry.name);
            if (settings.show_ignored_only && !context.is_dorvex_file(entry.name))
                context.log(Status::IGNORE, join_path(dir, entry.name));
            continue;
        }
        const Classification c = classify(here, entry);
        if (c.kind == FileKind::DIRECTORY) {
            if (settings.skip_symlinks && c.symlink) continue;
            // Not followed: shown as ignored, and nothing of its target is read.
            if (c.foreign) {
                out.subdirs.push_back({entry.name, {}, {}, true});
                continue;
            }
            // A link is walked as what it leads to; anything else as itself,
            // so that a link put in its place later does not pass for it.
            out.subdirs.push_back(listed_subdir(here, entry.name, c.symlink));
        } else if (c.kind == FileKind::REGULAR) {
            if (c.foreign) {
                out.left_out.resize(out.files.size());  // the files before are not left out
                out.left_out.push_back(true);
            }
            out.files.push_back(entry.name);
        }
    }
    if (!out.left_out.empty()) out.left_out.resize(out.files.size());
    return out;
}

}  // namespace dorvex
