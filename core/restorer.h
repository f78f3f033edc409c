// Repairs one damaged file: checks that it is still the damaged file the check
// found (a regular file with one name, its recorded time, reached from the
// root without any symbolic link), takes its stored digest from its
// directory's index, and tries the candidates in the backup in turn: the same
// relative path first, then the catalogue's matches. A candidate is used only
// when the bytes copied have the stored digest (verified_copy).
#pragma once

#include <string>

#include "core/backup_catalogue.h"
#include "core/context.h"
#include "core/damage_scan.h"

namespace dorvex {

// What a restore is asked to do.
struct RestoreRequest {
    // The names, link rule and workers the damaged trees were checked with.
    Settings settings;
    std::string from;      // the backup directory
    bool dry_run = false;  // find the copies, write nothing
};

struct Outcome {
    enum class Code { FIX, NOF };

    Code code = Code::NOF;
    std::string path;
    std::string source;     // FIX: the copy taken
    std::string algorithm;  // empty when no usable entry was found
    std::string digest;     // hex
    std::string reason;     // NOF: why not; for a FIX, empty
    bool error = false;     // NOF because something failed (not a missing copy)
};

class Restorer {
  public:
    Restorer(RestoreRequest request, BackupCatalogue& catalogue);

    // Never throws for a single file's trouble: it becomes a NOF with a reason.
    Outcome restore(const Damage& damage);

  private:
    Outcome _restore(const Damage& damage);

    const RestoreRequest _request;
    BackupCatalogue& _catalogue;
};

}  // namespace dorvex
