/*
 * Builds the dorvex-audit option parser and converts one parse into an AuditParse. The walk
 * options shared with dorvex are declared by add_name_and_worker_options and read back by
 * read_walk_options, so a change to one call needs the matching change in the other.
 */
#include "cli/audit_options.h"

#include "cli/options.h"

namespace dorvex {

namespace {

const char* const AUDIT_EPILOG =
    "Reads the indexes that dorvex -u wrote and lists directories; only files that\n"
    "are in no index are hashed, and only when some indexed file is missing.\n"
    "\n"
    "Status codes:\n"
    "  mis: error, indexed file missing\n"
    "  mov: error, indexed file moved (OLD -> NEW)\n"
    "  amb: error, missing file matches several files or they match several\n"
    "       missing files (OLD -> N candidates, then one cnd line each)\n"
    "  cnd: candidate of the amb line above\n"
    "  EIX: error, index damaged\n"
    "  EXC: internal exception";

}  // namespace

OptionParser make_audit_parser() {
    OptionParser parser(
        "dorvex-audit",
        std::string("Reports indexed files that are missing and where they moved. See ") +
            PROJECT_URL,
        AUDIT_EPILOG);
    parser.set_positional("PATH", "directories to audit");
    parser.add_flag({"--json"}, "one JSON object per line instead of text");
    parser.add_flag({"-s", "--skip-symlinks"}, "do not follow symlinks");
    add_name_and_worker_options(parser);
    return parser;
}

AuditParse parse_audit_options(const std::vector<std::string>& args) {
    AuditParse outcome;
    try {
        // A fresh parser is built for every parse. An OptionError thrown here or by
        // read_walk_options turns the outcome into Malformed, and the caller then uses only the
        // message.
        const ParsedArgs parsed = make_audit_parser().parse(args);
        if (parsed.help_requested()) {
            // Help is returned before paths or flags are read, so with Help the options keep their
            // defaults, and status stays 0.
            outcome.result = AuditParse::Result::Help;
            return outcome;
        }
        AuditOptions& o = outcome.options;
        Settings& s = o.settings;
        o.paths = parsed.positionals();
        o.json = parsed.flag("json");
        read_walk_options(parsed, s);
    } catch (const OptionError& e) {
        outcome.result = AuditParse::Result::Malformed;
        outcome.message = e.what();
    }
    return outcome;
}

}  // namespace dorvex
