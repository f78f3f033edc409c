#include "core/restorer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/index.h"
#include "core/index_file.h"
#include "core/stored_digest.h"
#include "core/verified_copy.h"
#include "platform/error.h"
#include "platform/path.h"

namespace dorvex {

namespace {

// A reason to leave the file alone that is no failure of the program.
class Refusal : public Error {
  public:
    using Error::Error;
};

// The directory holding `rel` (its last component is the file), opened from
// the root one component at a time without following a symbolic link: the
// file written is then the one below the root, and nothing outside it. The
// root itself is taken as the user named it.
FileDescriptor open_parent(const Damage& damage, std::string& dirpath) {
    FileDescriptor dir = open_directory(damage.root);
    dirpath = damage.root;
    std::string_view rest = damage.rel;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        const std::string name(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        if (name.empty()) continue;
        dirpath = join_path(dirpath, name);
        FileDescriptor sub(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.is_open()) {
            if (errno == ELOOP || errno == ENOTDIR)
                throw Refusal("lies behind the symbolic link " + dirpath +
                              "; not written through it");
            throw SystemError("open directory", dirpath, errno);
        }
        dir = std::move(sub);
    }
    return dir;
}

std::string file_name(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

Restorer::Restorer(RestoreRequest request, BackupCatalogue& catalogue)
    : _request(std::move(request)), _catalogue(catalogue) {}

Outcome Restorer::restore(const Damage& damage) {
    try {
        return _restore(damage);
    } catch (const Refusal& e) {
        return Outcome{Outcome::Code::NOF, damage.path, "", "", "", e.what(), false};
    } catch (const std::exception& e) {
        return Outcome{Outcome::Code::NOF, damage.path, "", "", "", e.what(), true};
    }
}

Outcome Restorer::_restore(const Damage& damage) {
    Outcome outcome{Outcome::Code::NOF, damage.path, "", "", "", "", false};
    std::string dirpath;
    const FileDescriptor dir = open_parent(damage, dirpath);
    const std::string name = file_name(damage.rel);

    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError("stat", damage.path, errno);
    if (S_ISLNK(st.st_mode)) throw Refusal("is a symbolic link; not written through it");
    if (!S_ISREG(st.st_mode)) throw Refusal("is no longer a regular file");
    // Replacing one name of several would leave the others damaged, and
    // writing into the shared file would not be atomic.
    if (st.st_nlink != 1)
        throw Refusal("has " + std::to_string(st.st_nlink) +
                      " hard links; restore it by hand so that every name gets the copy");

    const FileRef index_file = DirRef{dir.get(), dirpath}.at(_request.settings.index_filename);
    const std::string& index_path = index_file.path;
    const IndexFile index = IndexFile::read(index_file);
    const IndexEntry* entry = index.entries.find(name);
    if (entry == nullptr) throw Refusal("has no entry in " + index_path);
    const std::optional<StoredDigest> stored = stored_digest(*entry);
    if (!stored) throw Refusal("its entry in " + index_path + " holds no usable digest");
    outcome.algorithm = hash_algo_name(stored->algo);
    outcome.digest = stored->hex();
    if (stored->mod != mod_millis(FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec})) {
        outcome.reason = "changed since it was checked; left as it is";
        return outcome;
    }

    const TargetState target{FileId{st.st_dev, st.st_ino}, st.st_mtim};
    const std::string same_path = join_path(_request.from, damage.rel);
    // A candidate is read and verified before anything is written, so that a
    // wrong one leaves no trace in the damaged file's directory; the copy
    // then verifies again what it writes.
    auto try_candidate = [&](const std::string& source) {
        if (!has_digest(source, stored->algo, stored->bytes)) return false;
        if (_request.dry_run) return true;
        return copy_verified(source, dir.get(), name, damage.path, stored->algo, stored->bytes,
                             target) == CopyResult::RESTORED;
    };
    auto found = [&](const std::string& source) {
        outcome.code = Outcome::Code::FIX;
        outcome.source = source;
        return outcome;
    };

    // The same path is tried first and needs no catalogue. A candidate that
    // cannot be read is a copy less; it is named if no copy is found.
    std::string unreadable;
    auto usable = [&](const std::string& source) {
        try {
            return try_candidate(source);
        } catch (const SourceError& e) {
            if (e.err != ENOENT) unreadable.append("; ").append(e.what());
            return false;
        }
    };
    if (usable(same_path)) return found(same_path);
    for (const std::string& source : _catalogue.find(stored->algo, stored->bytes, st.st_size))
        if (source != same_path && usable(source)) return found(source);
    outcome.reason = "no copy with the recorded digest in " + _request.from + unreadable;
    return outcome;
}

}  // namespace dorvex
