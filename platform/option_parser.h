// A command-line option parser with generated usage and help screens. Hand-written because the
// help layout must be exact to the byte. parse() throws OptionError for a malformed command line;
// misconfiguration (a bad or repeated option name) throws std::invalid_argument.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/parsed_args.h"

namespace dorvex {

// A malformed command line; the message is meant for the user after "prog: error: ".
class OptionError : public Error {
  public:
    using Error::Error;
};

// Options are registered in display order; "-h, --help" is always first. Names are short ("-x",
// not a digit) or long ("--xxx"); the destination is the first long name without its dashes and
// with '-' turned into '_' ("--log-file" -> log_file), else the short letter. The value name
// defaults to the destination in capitals (ALGO).
//
// Parsing, left to right:
//   - "-abc" combines short options; the first one that takes a value takes the rest of the
//     argument ("-w3", "-uw3"; one '=' right after the letter is dropped: "-w=3"), or, when
//     nothing follows, the next argument. An unknown letter makes the whole argument unknown.
//   - A value given to a flag ("--plain=x", "-u=x") is an error.
//   - "--name=value" or "--name value"; a long name may be shortened to any prefix that names
//     exactly one option, and an exact name always wins over longer names it prefixes.
//   - "--" ends the options; a lone "-" and a negative number ("-3", "-.5") are positional.
//   - The next argument becomes an option's value unless it looks like an option itself: it
//     starts with '-' and is neither "-" nor a negative number. So "-w -3" gives -3 while
//     "--algo --plain" is a missing value; "--algo=-x" and "-l-x" take any value.
//   - An argument that starts with '-', names no option and holds a blank is a value.
//   - The positional takes one run of arguments, wherever it stands; an argument after a later
//     option that would start a second run fits nowhere ("a -u b": b is unrecognized).
//   - An ambiguous long prefix anywhere before "--" is reported first. Then the arguments take
//     effect from left to right: the first error met is thrown at once, and "-h" or "--help"
//     returns help_requested() as soon as it is reached ("-h -w x" is help, "-w x -h" the error
//     of -w). Unknown options and arguments that fit nowhere are reported together at the end.
//
// Layout: `width` is the help width, the terminal's width in columns less 2. Lines stay within it
// except for the description and epilog (never re-wrapped) and single items wider than a line.
// Widths count bytes: names and help texts are expected to be ASCII.
// From 44 (46 columns) up the help column is 24, or less when every first part is shorter; the
// fallbacks for narrower terminals are described beside format_usage() and format_help() in
// option_parser.cpp.
class OptionParser {
  public:
    OptionParser(std::string prog, std::string description, std::string epilog);

    void add_flag(std::vector<std::string> names, std::string help);
    void add_text(std::vector<std::string> names, std::string help, std::string value_name = "");
    // Accepts any integer that fits a long, negative ones too.
    void add_integer(std::vector<std::string> names, std::string help, std::string value_name = "");
    // The positional, zero or more values, shown as "[NAME ...]"; values land in positionals().
    void set_positional(std::string name, std::string help);

    // `args` without the program name.
    ParsedArgs parse(const std::vector<std::string>& args) const;

    // "usage: ..." with its final line feed.
    std::string format_usage(int width) const;
    // The whole help screen, ending with a line feed.
    std::string format_help(int width) const;

  private:
    struct Option {
        ValueKind kind;
        std::vector<std::string> names;
        std::string dest;
        std::string value_name;
        std::string help;
        bool is_help = false;
    };
    struct Positional {
        std::string name;
        std::string help;
    };
    class Scan;

    void _add(ValueKind kind, std::vector<std::string> names, std::string help,
              std::string value_name);
    const Option* _find_name(const std::string& name) const;
    const Option* _find_short(char letter) const;
    const Option* _find_long(const std::string& name, std::string& ambiguity) const;
    std::string _invocation(const Option& option) const;
    std::string _usage_item(const Option& option) const;
    std::string _entries(const std::vector<std::pair<std::string, std::string>>& entries,
                         long column, int width) const;

    std::string _prog;
    std::string _description;
    std::string _epilog;
    std::vector<Option> _options;
    std::vector<Positional> _positional;  // zero or one
};

}  // namespace dorvex
