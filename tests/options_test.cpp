/*
 * Tests the program's command line from the outside. Help and usage text are compared byte for
 * byte with the expected text from test_util, at several terminal widths. Across every width from
 * 46 to 300 columns, the layout is also checked for its rules. parse_options is checked for its
 * defaults, for where each option lands, and for the messages of malformed input, each with exit
 * status 2. parse_command_line is checked for what it writes: help goes to the out stream, and an
 * error goes to the err stream as the usage followed by a "dorvex: error:" line.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace dorvex {
namespace {

using test::expected_help;
using test::expected_usage;

// The screen is laid out two columns narrower than the terminal, so format_usage(78) gives the
// same usage as an 80-column screen.
TEST(Options, HelpScreenByteForByte) {
    EXPECT_EQ(help_screen(80), expected_help(80));
    EXPECT_EQ(help_screen(50), expected_help(50));
    EXPECT_EQ(help_screen(200), expected_help(200));
    EXPECT_EQ(make_option_parser().format_usage(78), expected_usage(80));
}

TEST(Options, UsageJoinsOneLineExactlyWhenItFits) {
    const std::string one_line = expected_usage(200);
    // The one-line usage is 174 characters plus its newline, so 174 is the narrowest width at
    // which it stays on one line.
    ASSERT_EQ(one_line.size(), 174u + 1);
    OptionParser parser = make_option_parser();
    EXPECT_EQ(parser.format_usage(174), one_line);
    const std::string wrapped = parser.format_usage(173);
    // At 173 columns only the positional moves. " [PATH ...]" is 11 characters, so 174 - 11 = 163
    // characters remain on the first line. The positional then starts a new line, indented 14
    // blanks to sit under the first item after "usage: dorvex ".
    EXPECT_EQ(wrapped, one_line.substr(0, 163) + "\n" + std::string(14, ' ') + "[PATH ...]\n");
}

// getline drops each newline, so a text ending in "\n" yields no empty last line. A blank line
// inside the text yields an empty string, which the layout test uses to find where the usage ends.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// At every width from 46 columns up: no usage or entry line is wider than the help width, no
// line ends in a blank, continuation lines align at 14 and 24, and the words of usage and help
// texts come out complete and in order.
TEST(Options, LayoutHoldsAtEveryWidthFrom46Columns) {
    // Wrapping only moves line breaks, so the words of the 80-column help, joined by single
    // blanks, are what every other width must reproduce.
    const std::string words_80 = [] {
        std::string all;
        for (const std::string& line : split_lines(expected_help(80))) all += line + " ";
        std::istringstream in(all);
        std::string joined;
        for (std::string word; in >> word;) joined += word + " ";
        return joined;
    }();
    for (int columns = 46; columns <= 300; ++columns) {
        const std::string help = help_screen(columns);
        const std::vector<std::string> lines = split_lines(help);
        // The layout width, as in the comparison above: two less than the terminal.
        const size_t width = columns - 2;
        size_t index = 0;
        // The usage runs up to the first empty line. Each of its continuation lines starts at
        // column 14.
        for (; !lines[index].empty(); ++index) {  // the usage
            EXPECT_LE(lines[index].size(), width) << columns;
            if (index > 0) {
                EXPECT_EQ(lines[index].find_first_not_of(' '), 14u) << columns;
            }
        }
        // The last usage line ends with the positional item.
        EXPECT_EQ(lines[index - 1].substr(lines[index - 1].rfind('[')), "[PATH ...]") << columns;
        for (; index < lines.size() && lines[index] != "  -v, --verbose         verbose output";
             ++index) {
            const std::string& line = lines[index];
            EXPECT_TRUE(line.empty() || line.back() != ' ') << columns << ": " << line;
            // Lines that don't start with two blanks, such as headings and blank lines, are
            // skipped. So is the log-file entry: its first part is 26 characters, wider than the
            // column, so it stands alone and its help begins on the next line.
            if (line.rfind("  ", 0) != 0 || line == "  -l FILE, --log-file FILE") continue;
            EXPECT_LE(line.size(), width) << columns << ": " << line;
            // Help texts start at column 24: columns 22 and 23 are blank and column 24 is not, on
            // first lines and continuation lines alike.
            EXPECT_EQ(line.substr(22, 2), "  ") << columns << ": " << line;
            EXPECT_NE(line[24], ' ') << columns << ": " << line;
        }
        std::istringstream in(help);
        std::string joined;
        for (std::string word; in >> word;) joined += word + " ";
        EXPECT_EQ(joined, words_80) << columns;
    }
}

// A failed parse is recorded but does not stop the test; the options are returned either way.
Options parsed(const std::vector<std::string>& args) {
    ParseOutcome outcome = parse_options(args);
    EXPECT_EQ(outcome.result, ParseOutcome::Result::Run) << outcome.message;
    return outcome.options;
}

TEST(Options, Defaults) {
    const Options options = parsed({});
    EXPECT_TRUE(options.paths.empty());
    EXPECT_FALSE(options.settings.update);
    EXPECT_FALSE(options.settings.show_ignored_only);
    EXPECT_EQ(options.settings.hash_algo, "blake3");
    EXPECT_FALSE(options.settings.force);
    EXPECT_FALSE(options.settings.skip_symlinks);
    EXPECT_FALSE(options.log_file.has_value());
    EXPECT_FALSE(options.log_verbose);
    EXPECT_EQ(options.settings.index_filename, ".dorvex");
    EXPECT_EQ(options.settings.ignore_filename, ".dorvexignore");
    EXPECT_EQ(options.settings.num_workers, 5);
    EXPECT_FALSE(options.plain);
    EXPECT_FALSE(options.quiet);
    EXPECT_FALSE(options.verbose);
}

TEST(Options, EveryOptionReachesItsField) {
    // "-ufsqv" sets five flags at once. "-l" followed by "" gives an empty log file, and "-3" is
    // taken as a value for -w because it is a negative number. After "--", "-b" is a path.
    const Options options = parsed({"-ufsqv", "--show-ignored-only", "--algo", "md5", "-l", "",
                                    "--log-verbose", "--index-name=.idx", "--ignore-name", "noDot",
                                    "-w", "-3", "--plain", "--", "a", "-b"});
    EXPECT_EQ(options.paths, (std::vector<std::string>{"a", "-b"}));
    EXPECT_TRUE(options.settings.update && options.settings.force &&
                options.settings.skip_symlinks && options.quiet && options.verbose &&
                options.settings.show_ignored_only && options.log_verbose && options.plain);
    EXPECT_EQ(options.settings.hash_algo, "md5");
    EXPECT_EQ(options.log_file, "");  // given, though empty: the driver decides what that means
    EXPECT_EQ(options.settings.index_filename, ".idx");
    EXPECT_EQ(options.settings.ignore_filename, "noDot");  // checked later, by the run's settings
    EXPECT_EQ(options.settings.num_workers, -3);

    // An attached value can end a run of short options, and a unique prefix of a long name is
    // accepted.
    EXPECT_EQ(parsed({"-uw3", "p"}).settings.num_workers, 3);
    EXPECT_EQ(parsed({"--wor=12"}).settings.num_workers, 12);
    EXPECT_EQ(parsed({"--log-f", "run.log"}).log_file, "run.log");
    EXPECT_EQ(parsed({"-lrun.log"}).log_file, "run.log");
    EXPECT_EQ(parsed({"--ign", ".x"}).settings.ignore_filename, ".x");
    EXPECT_TRUE(parsed({"--sh"}).settings.show_ignored_only);
}

TEST(Options, MalformedCommandLines) {
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"--foo", "p"}, "unrecognized arguments: --foo"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"--algo"}, "argument --algo: expected one argument"},
        {{"--algo", "--plain"}, "argument --algo: expected one argument"},
        {{"-w", "x"}, "argument -w/--workers: invalid int value: 'x'"},
        {{"-w", "2.0"}, "argument -w/--workers: invalid int value: '2.0'"},
        {{"--i", "x"}, "ambiguous option: --i could match --index-name, --ignore-name"},
        {{"--s"}, "ambiguous option: --s could match --show-ignored-only, --skip-symlinks"},
        {{"--log"}, "ambiguous option: --log could match --log-file, --log-verbose"},
        {{"--plain=yes"}, "argument --plain: takes no value, got 'yes'"},
    };
    // Each malformed line ends with the same exit status, 2, whatever its message.
    for (const Row& row : rows) {
        ParseOutcome outcome = parse_options(row.args);
        EXPECT_EQ(outcome.result, ParseOutcome::Result::Malformed) << row.message;
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(outcome.exit_status(), 2);
    }
}

struct Printed {
    ParseOutcome outcome;
    std::string out;
    std::string err;
};

// argv.data() stands in for main's argv; its first entry is the program path.
Printed run_parse(std::vector<const char*> argv, int columns) {
    std::ostringstream out;
    std::ostringstream err;
    ParseOutcome outcome =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), columns, out, err);
    return {outcome, out.str(), err.str()};
}

TEST(Options, CommandLineReportsHelpAndErrors) {
    // --help wins over the unknown --bogus that comes before it. The help goes to the out stream
    // only, with exit status 0.
    Printed help = run_parse({"/usr/bin/dorvex", "-q", "--bogus", "--help"}, 80);
    EXPECT_EQ(help.outcome.result, ParseOutcome::Result::Help);
    EXPECT_EQ(help.outcome.exit_status(), 0);
    EXPECT_EQ(help.out, expected_help(80));
    EXPECT_EQ(help.err, "");

    // A malformed line prints the usage and then the error, both to err.
    Printed bad = run_parse({"dorvex", "-w", "many", "photos"}, 80);
    EXPECT_EQ(bad.outcome.result, ParseOutcome::Result::Malformed);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, expected_usage(80) +
                           "dorvex: error: argument -w/--workers: invalid int value: 'many'\n");

    // The usage in the error output follows the given width too.
    Printed narrow = run_parse({"dorvex", "--nope"}, 50);
    EXPECT_EQ(narrow.err, expected_usage(50) + "dorvex: error: unrecognized arguments: --nope\n");

    // A run prints nothing on either stream.
    Printed run = run_parse({"dorvex", "-v", "photos", "music"}, 80);
    EXPECT_EQ(run.outcome.result, ParseOutcome::Result::Run);
    EXPECT_EQ(run.outcome.options.paths, (std::vector<std::string>{"photos", "music"}));
    EXPECT_TRUE(run.outcome.options.verbose);
    EXPECT_EQ(run.out + run.err, "");
}

}  // namespace
}  // namespace dorvex
