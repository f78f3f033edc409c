/*
 * Builds the dorvex option parser, turns its parsed arguments into an Options record, and decides
 * whether the run goes ahead, shows help or is malformed. make_option_parser is called anew for
 * parsing, for the usage text and for the help screen, so all three come from one option table.
 * The tree-walk options are declared by add_name_and_worker_options and read back by
 * read_walk_options, which options_from calls. An OptionError becomes a Malformed ParseOutcome
 * carrying its message, and parse_command_line writes help or usage to the given streams.
 */
#include "cli/options.h"

#include <algorithm>
#include <string>

#include "core/hash_algo.h"

namespace dorvex {

const char* const PROJECT_URL = "https://dorvex.example.org/";

namespace {

const char* const EPILOG =
    ".dorvexignore rules:\n"
    "  each line should contain exactly one name\n"
    "  you may use Unix shell-style wildcards (see README)\n"
    "  lines starting with `#` are skipped\n"
    "  lines starting with `/` are only applied to the current directory\n"
    "\n"
    "Status codes:\n"
    "  DMG: error, data damage detected\n"
    "  EIX: error, index damaged\n"
    "  old: warning, file replaced by an older version\n"
    "  new: new file\n"
    "  upd: file updated\n"
    "  ok : check ok\n"
    "  ign: ignored (see .dorvexignore)\n"
    "  EXC: internal exception";

// Help and usage are laid out two columns narrower than the terminal.
int help_width(int term_width) {
    return term_width - 2;
}

Options options_from(const ParsedArgs& parsed) {
    Options options;
    // The keys read here match the long option names with dashes written as underscores.
    options.paths = parsed.positionals();
    Settings& s = options.settings;
    s.update = parsed.flag("update");
    s.show_ignored_only = parsed.flag("show_ignored_only");
    // value_or keeps the Settings default whenever the option was not given.
    s.hash_algo = parsed.text("algo").value_or(s.hash_algo);
    s.force = parsed.flag("force");
    read_walk_options(parsed, s);
    // Kept as an optional; run() treats an absent -l and an empty name alike, as no log file.
    options.log_file = parsed.text("log_file");
    options.log_verbose = parsed.flag("log_verbose");
    options.plain = parsed.flag("plain");
    options.quiet = parsed.flag("quiet");
    options.verbose = parsed.flag("verbose");
    return options;
}

}  // namespace

void add_name_and_worker_options(OptionParser& parser) {
    // A default-constructed Settings supplies the defaults quoted in the help, so the help agrees
    // with what options_from falls back to.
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
}

void read_walk_options(const ParsedArgs& parsed, Settings& s) {
    s.skip_symlinks = parsed.flag("skip_symlinks");
    s.index_filename = parsed.text("index_name").value_or(s.index_filename);
    s.ignore_filename = parsed.text("ignore_name").value_or(s.ignore_filename);
    // The worker count is taken as given; no range check happens here.
    s.num_workers = parsed.integer("workers").value_or(s.num_workers);
}

OptionParser make_option_parser() {
    OptionParser parser("dorvex",
                        std::string("Checks the data integrity of your files. See ") + PROJECT_URL,
                        EPILOG);
    parser.set_positional("PATH", "directories to check");
    parser.add_flag({"-u", "--update"},
                    "update indices (without this dorvex will verify files in readonly mode)");
    parser.add_flag({"--show-ignored-only"}, "only show ignored files");
    const Settings defaults;
    std::string algorithms;
    // Starts at index 1, so the first HASH_ALGO_NAMES entry is not offered; the rest are joined
    // with ", ".
    for (std::size_t i = 1; i < std::size(HASH_ALGO_NAMES); ++i)
        algorithms.append(i > 1 ? ", " : "").append(HASH_ALGO_NAMES[i]);
    parser.add_text({"--algo"},
                    "hash algorithm: " + algorithms + " (default: " + defaults.hash_algo + ")");
    parser.add_flag({"-f", "--force"}, "force update of damaged items");
    parser.add_flag({"-s", "--skip-symlinks"}, "do not follow symlinks");
    parser.add_text({"-l", "--log-file"}, "write to a logfile if specified", "FILE");
    parser.add_flag({"--log-verbose"}, "verbose logging");
    add_name_and_worker_options(parser);
    parser.add_flag({"--plain"}, "show plain status instead of being fancy");
    parser.add_flag({"-q", "--quiet"}, "quiet, don't show progress/information");
    parser.add_flag({"-v", "--verbose"}, "verbose output");
    return parser;
}

ParseOutcome parse_options(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    try {
        // Only OptionError is turned into a Malformed outcome; any other exception leaves this
        // function.
        ParsedArgs parsed = make_option_parser().parse(args);
        if (parsed.help_requested()) {
            // No Options are built for help, so outcome.options keeps its defaults.
            outcome.result = ParseOutcome::Result::Help;
        } else {
            outcome.options = options_from(parsed);
        }
    } catch (const OptionError& e) {
        outcome.result = ParseOutcome::Result::Malformed;
        outcome.message = e.what();
    }
    return outcome;
}

ParseOutcome parse_command_line(int argc, const char* const* argv, int term_width,
                                std::ostream& out, std::ostream& err) {
    // Skips argv[0] when present; with argc 0 the range is empty instead of starting past the end.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    ParseOutcome outcome = parse_options(args);
    if (outcome.result == ParseOutcome::Result::Help) {
        out << help_screen(term_width) << std::flush;
    } else if (outcome.result == ParseOutcome::Result::Malformed) {
        // The usage comes from a new parser because the one that failed lived only inside
        // parse_options.
        err << make_option_parser().format_usage(help_width(term_width))
            << "dorvex: error: " << outcome.message << "\n"
            << std::flush;
    }
    return outcome;
}

std::string help_screen(int term_width) {
    return make_option_parser().format_help(help_width(term_width));
}

}  // namespace dorvex
