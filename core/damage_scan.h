// Finds the damaged files under a root by running the check itself in verify
// mode and keeping its DMG events: exactly the check's condition, with all its
// safeguards. Index damage and internal errors of the check are kept as error
// texts. Throws Error when the check cannot run at all (a refused setting, a
// worker that cannot start).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"

namespace dorvex {

struct Damage {
    std::string path;  // as the check prints it: joined from the root typed
    std::string root;  // the root as typed
    std::string rel;   // the path below the root, '/'-separated, never empty
};

// The scan's two kinds of thread: the check's workers and the one that reads
// their events.
enum class ScanThread { WORKERS, READER };
// Calls `start`, which starts the threads of one kind. The front end brackets
// the call with the signal mask that kind of thread must have.
using ScanThreadStart = std::function<void(ScanThread kind, const std::function<void()>& start)>;

struct DamageScan {
    std::vector<Damage> damaged;  // in the order the check reported them
    std::vector<std::string> errors;

    // Checks `root` with `settings` (update and force off whatever they say);
    // every thread it starts is started inside `start_threads`.
    static DamageScan run(const Settings& settings, const std::string& root,
                          const ScanThreadStart& start_threads);
};

}  // namespace dorvex
