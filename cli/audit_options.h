// The dorvex-audit command line: its options record, the configured parser
// and the parse step. The options it shares with dorvex have dorvex's
// spellings, help texts and defaults.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "platform/option_parser.h"

namespace dorvex {

struct AuditOptions {
    std::vector<std::string> paths;
    Settings settings;  // index_filename, ignore_filename, skip_symlinks, num_workers
    bool json = false;
};

struct AuditParse {
    enum class Result { Run, Help, Malformed };
    Result result = Result::Run;
    AuditOptions options;  // for Run
    std::string message;   // for Malformed: the parser's message

    int exit_status() const { return result == Result::Malformed ? 2 : 0; }
};

OptionParser make_audit_parser();

// `args` without the program name. Prints nothing.
AuditParse parse_audit_options(const std::vector<std::string>& args);

}  // namespace dorvex
