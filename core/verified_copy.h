// Puts a good copy in place of a damaged file. The copy's digest is taken from
// the very bytes written (read once, from one open descriptor), so what lands
// is what was verified; the written file is flushed and read back from the
// disk and verified again; it takes the damaged file's modification time (and,
// through AtomicFile, its owner and mode) and is renamed over it inside the
// directory's descriptor, which is then flushed. Any failure removes the
// temporary file and leaves the damaged file as it was. Throws SystemError
// for a failure to write, SourceError for one to read
// the candidate, Error when the damaged file changed meanwhile.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/hash_algo.h"
#include "platform/error.h"
#include "platform/file_system.h"

namespace dorvex {

// The damaged file as it was found: it is replaced only while it still is.
struct TargetState {
    FileId id;
    struct timespec mtime;
};

// A candidate that cannot be opened or read: a copy less, not a failure of
// the restore. `err` is the system's error number.
class SourceError : public Error {
  public:
    SourceError(const std::string& message, int err) : Error(message), err(err) {}
    int err;
};

// What a candidate turned out to be.
enum class CopyResult { RESTORED, MISMATCH };

// Copies `source` over the entry `name` of the open directory `dirfd` (`path`
// names it in messages) when the source's bytes have `digest` under `algo`.
// MISMATCH leaves everything as it was.
CopyResult copy_verified(const std::string& source, int dirfd, const std::string& name,
                         const std::string& path, HashAlgo algo, const std::string& digest,
                         const TargetState& target);

// Reads `source` (links followed) and tells whether its digest under `algo`
// is `digest`; for a run that changes nothing.
bool has_digest(const std::string& source, HashAlgo algo, const std::string& digest);

// For tests: called after each block of the source has been read and written,
// with the source's path and the bytes copied so far. Null calls nothing.
using CopyHook = void (*)(const std::string& source, std::uint64_t done);
void set_copy_hook(CopyHook hook);

}  // namespace dorvex
