/*
 * Builds the dorvex-restore parser and turns one parse into a RestoreParse. Help is chosen when
 * asked for or when no PATH is given. Malformed is chosen for any OptionError or for a missing or
 * empty --from. Otherwise the result is Run, with options_from copying the paths, --from, the two
 * flags and the walk settings.
 */
#include "cli/restore_options.h"

#include "cli/options.h"

namespace dorvex {

namespace {

const char* const EPILOG =
    "A damaged file is one whose content no longer matches its index entry\n"
    "while its modification time is unchanged (dorvex reports it as DMG).\n"
    "\n"
    "Status codes:\n"
    "  fix: damaged file restored from a verified copy (PATH <- SOURCE)\n"
    "  nof: no good copy found, the file is left as it was";

RestoreOptions options_from(const ParsedArgs& parsed) {
    RestoreOptions options;
    options.paths = parsed.positionals();
    // An absent --from becomes empty here, and parse_restore_options turns that into Malformed.
    options.from = parsed.text("from").value_or("");
    options.dry_run = parsed.flag("dry_run");
    options.json = parsed.flag("json");
    Settings& s = options.settings;
    read_walk_options(parsed, s);
    return options;
}

}  // namespace

OptionParser make_restore_parser() {
    OptionParser parser(
        "dorvex-restore",
        std::string("Restores damaged files from a backup copy. See ") + PROJECT_URL, EPILOG);
    parser.set_positional("PATH", "directories whose damaged files are restored");
    parser.add_text({"--from"}, "backup directory to take good copies from (required)", "BACKUP");
    parser.add_flag({"--dry-run"}, "show what would be restored, change nothing");
    parser.add_flag({"--json"}, "one JSON object per line instead of text");
    parser.add_flag({"-s", "--skip-symlinks"}, "do not follow symlinks");
    add_name_and_worker_options(parser);
    return parser;
}

RestoreParse parse_restore_options(const std::vector<std::string>& args) {
    RestoreParse outcome;
    try {
        ParsedArgs parsed = make_restore_parser().parse(args);
        // Help is checked first, so with no PATH the --from check never runs and an empty command
        // line ends with status 0.
        if (parsed.help_requested() || parsed.positionals().empty()) {
            outcome.result = RestoreParse::Result::Help;
            return outcome;
        }
        outcome.options = options_from(parsed);
        if (outcome.options.from.empty()) {
            outcome.result = RestoreParse::Result::Malformed;
            // text("from") tells an empty value apart from an absent option, so each gets its own
            // message.
            outcome.message = parsed.text("from") ? "argument --from: expected a directory"
                                                  : "the following arguments are required: --from";
        }
    } catch (const OptionError& e) {
        // An OptionError thrown by the parse or by options_from is returned, not thrown, and
        // outcome.options is never assigned in that case.
        outcome.result = RestoreParse::Result::Malformed;
        outcome.message = e.what();
    }
    return outcome;
}

}  // namespace dorvex
