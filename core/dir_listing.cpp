#include "core/dir_listing.h"

#include "platform/error.h"
#include "platform/path.h"

namespace dorvex {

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
    for (const DirEntry& entry : list_directory(dirfd, dir)) {
        // Dot entries, the index and the ignore file among them, are never
        // hashed, indexed, descended into or matched against ignore rules.
        if (entry.name[0] == '.') {
            if (context.settings.show_ignored_only && !context.is_dorvex_file(entry.name))
                context.log(Status::IGNORE, join_path(dir, entry.name));
            continue;
        }
        const Classification c = classify(dirfd, entry);
        if (c.kind == FileKind::DIRECTORY) {
            if (context.settings.skip_symlinks && c.symlink) continue;
            // A link is walked as what it leads to; anything else as itself,
            // so that a link put in its place later does not pass for it.
            if (auto id = file_id_at(dirfd, entry.name, c.symlink))
                out.subdirs.push_back({entry.name, *id});
        } else if (c.kind == FileKind::REGULAR) {
            out.files.push_back(entry.name);
        }
    }
    return out;
}

}  // namespace dorvex
