// The dorvex command line: the options record, the configured parser and the parse step that
// prints the help screen or the usage and error line. Throws nothing for a malformed command line
// (that is an outcome); writing to the streams may fail silently like any stream output.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/option_parser.h"

namespace dorvex {

// The address shown after "See " in the help screen's description.
extern const char* const PROJECT_URL;

// The engine's settings go straight into the run's one settings record, with
// its defaults; the rest belong to the front end.
struct Options {
    std::vector<std::string> paths;
    Settings settings;
    std::optional<std::string> log_file;
    bool log_verbose = false;
    bool plain = false;
    bool quiet = false;
    bool verbose = false;
};

struct ParseOutcome {
    enum class Result { Run, Help, Malformed };

    Result result = Result::Run;
    Options options;      // for Run
    std::string message;  // for Malformed: the parser's message

    // The status the process ends with when it does not run: 0 after help, 2 when malformed.
    int exit_status() const { return result == Result::Malformed ? 2 : 0; }
};

// The options every command that walks trees shares with dorvex, in the
// order its help lists them: --index-name, --ignore-name, -w.
void add_name_and_worker_options(OptionParser& parser);
// Reads those and -s (--skip-symlinks) into `s`.
void read_walk_options(const ParsedArgs& parsed, Settings& s);

// The parser with every dorvex option, in the order the help screen lists them.
OptionParser make_option_parser();

// `args` without the program name. Prints nothing.
ParseOutcome parse_options(const std::vector<std::string>& args);

// Parses argv[1..] and reports as the front end does: on help, the help screen on `out`; on a
// malformed line, the usage and "dorvex: error: <message>" on `err`. `term_width` is the
// terminal's width in columns; the help is laid out two columns narrower.
ParseOutcome parse_command_line(int argc, const char* const* argv, int term_width,
                                std::ostream& out, std::ostream& err);

// The help screen for a terminal `term_width` columns wide (also shown when no path is given).
std::string help_screen(int term_width);

}  // namespace dorvex
