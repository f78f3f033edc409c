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
    const Settings defaults;
    parser.add_text({"--index-name"},
                    "filename where dorvex stores its hashes, needs to start with '.' "
                    "(default: " +
                        defaults.index_filename + ")",
                    "NAME");
    parser.add_text({"--ignore-name"},
                    "filename that dorvex reads its ignore list from, needs to start with '.' "
                    "(default: " +
                        defaults.ignore_filename + ")",
                    "NAME");
    parser.add_integer(
        {"-w", "--workers"},
        "number of workers to use (default: " + std::to_string(defaults.num_workers) + ")", "N");
    return parser;
}

AuditParse parse_audit_options(const std::vector<std::string>& args) {
    AuditParse outcome;
    try {
        const ParsedArgs parsed = make_audit_parser().parse(args);
        if (parsed.help_requested()) {
            outcome.result = AuditParse::Result::Help;
            return outcome;
        }
        AuditOptions& o = outcome.options;
        Settings& s = o.settings;
        o.paths = parsed.positionals();
        o.json = parsed.flag("json");
        s.skip_symlinks = parsed.flag("skip_symlinks");
        s.index_filename = parsed.text("index_name").value_or(s.index_filename);
        s.ignore_filename = parsed.text("ignore_name").value_or(s.ignore_filename);
        s.num_workers = parsed.integer("workers").value_or(s.num_workers);
    } catch (const OptionError& e) {
        outcome.result = AuditParse::Result::Malformed;
        outcome.message = e.what();
    }
    return outcome;
}

}  // namespace dorvex
