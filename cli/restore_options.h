// The dorvex-restore command line: the options record, the configured parser
// and the parse step. A malformed command line is an outcome, not an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/option_parser.h"

namespace dorvex {

struct RestoreOptions {
    std::vector<std::string> paths;
    std::string from;  // the backup directory
    bool dry_run = false;
    bool json = false;
    // The names, link and worker settings the check runs with; the rest keep
    // their defaults (the check only verifies).
    Settings settings;
};

struct RestoreParse {
    enum class Result { Run, Help, Malformed };

    Result result = Result::Run;
    RestoreOptions options;  // for Run
    std::string message;     // for Malformed: the parser's message

    // The status the process ends with when it does not run: 0 after help, 2 when malformed.
    int exit_status() const { return result == Result::Malformed ? 2 : 0; }
};

// The parser with every dorvex-restore option, in the order the help lists them.
OptionParser make_restore_parser();

// `args` without the program name. Without any PATH the help is shown; with
// paths, "--from" must name a directory.
RestoreParse parse_restore_options(const std::vector<std::string>& args);

}  // namespace dorvex
