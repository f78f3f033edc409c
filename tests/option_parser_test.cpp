#include "platform/option_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dorvex {
namespace {

// A parser that has every kind of option, a long name that prefixes another (--name,
// --name-prefix) and two long names sharing a prefix (--count, --colour).
OptionParser sample_parser() {
    OptionParser parser("prog", "", "");
    parser.set_positional("FILE", "files to read");
    parser.add_flag({"-a", "--all"}, "all of them");
    parser.add_flag({"-b"}, "bee");
    parser.add_text({"-n", "--name"}, "a name");
    parser.add_text({"--name-prefix"}, "a prefix");
    parser.add_integer({"-c", "--count"}, "how many");
    parser.add_flag({"--colour"}, "in colour");
    return parser;
}

// The parse in one line: "help", "error: <message>", or what was set, e.g. "all name=x [f]".
std::string describe(const OptionParser& parser, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    try {
        parsed = parser.parse(args);
    } catch (const OptionError& e) {
        return std::string("error: ") + e.what();
    }
    if (parsed.help_requested()) return "help";
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    if (parsed.flag("all")) add("all");
    if (parsed.flag("b")) add("b");
    if (parsed.flag("colour")) add("colour");
    if (auto name = parsed.text("name")) add("name=" + *name);
    if (auto prefix = parsed.text("name_prefix")) add("name_prefix=" + *prefix);
    if (auto count = parsed.integer("count")) add("count=" + std::to_string(*count));
    std::string files;
    for (const std::string& file : parsed.positionals()) files += (files.empty() ? "" : ",") + file;
    if (!files.empty()) add("[" + files + "]");
    return out;
}

TEST(OptionParser, ParsingConventions) {
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {{}, ""},
        // combined short options; the last one may take a value, attached or next
        {{"-ab"}, "all b"},
        {{"-abn", "x"}, "all b name=x"},
        {{"-abnx"}, "all b name=x"},
        {{"-bc3"}, "b count=3"},
        {{"-n=x"}, "name=x"},
        {{"-n", "-"}, "name=-"},
        // long options: "=" or next argument, unique prefixes, exact names win
        {{"--name", "x"}, "name=x"},
        {{"--name=x=y"}, "name=x=y"},
        {{"--name="}, "name="},
        {{"--name=--all"}, "name=--all"},
        {{"--name-p", "y"}, "name_prefix=y"},
        {{"--cou=2"}, "count=2"},
        {{"--al", "--col"}, "all colour"},
        {{"-n", "a", "--name", "b"}, "name=b"},
        // negative numbers are values, never options
        {{"-c", "-3"}, "count=-3"},
        {{"-c-3"}, "count=-3"},
        {{"--count", "+4"}, "count=4"},
        {{"--count=-0"}, "count=0"},
        {{"-3", "-.5"}, "[-3,-.5]"},
        // one run of positionals, before, between or after options; "--" ends the options
        {{"x", "y", "-a"}, "all [x,y]"},
        {{"-a", "x", "y"}, "all [x,y]"},
        {{"-n", "v", "x", "y", "-a"}, "all name=v [x,y]"},
        {{"-", "--", "-a", "--count", "--"}, "[-,-a,--count,--]"},
        {{"-c", "1", "--", "-c", "2"}, "count=1 [-c,2]"},
        {{"x", "--", "y"}, "[x,y]"},
        // an argument that names no option and holds a blank is a value
        {{"-z y"}, "[-z y]"},
        {{"--nope y"}, "[--nope y]"},
        {{"-n", "-z y"}, "name=-z y"},
        {{"-a y"}, "error: unrecognized arguments: -a y"},
        {{"--al y"}, "[--al y]"},
        // a second run of positionals fits nowhere
        {{"x", "-a", "y"}, "error: unrecognized arguments: y"},
        {{"x", "--nope", "y", "z"}, "error: unrecognized arguments: --nope y z"},
        {{"x", "-a", "--", "y"}, "error: unrecognized arguments: -- y"},
        {{"-a", "x", "-n", "v", "y", "-b", "z"}, "error: unrecognized arguments: y z"},
        // malformed
        {{"-c"}, "error: argument -c/--count: expected one argument"},
        {{"-c", "--all"}, "error: argument -c/--count: expected one argument"},
        {{"--name", "--"}, "error: argument -n/--name: expected one argument"},
        {{"--name", "-x"}, "error: argument -n/--name: expected one argument"},
        {{"-c", "x"}, "error: argument -c/--count: invalid int value: 'x'"},
        {{"-c", "3.5"}, "error: argument -c/--count: invalid int value: '3.5'"},
        {{"-c", "+-3"}, "error: argument -c/--count: invalid int value: '+-3'"},
        {{"-c", " 3"}, "error: argument -c/--count: invalid int value: ' 3'"},
        {{"-c", "-3."}, "error: argument -c/--count: expected one argument"},
        {{"--count="}, "error: argument -c/--count: invalid int value: ''"},
        {{"-c", "99999999999999999999"},
         "error: argument -c/--count: invalid int value: '99999999999999999999'"},
        {{"--co"}, "error: ambiguous option: --co could match --count, --colour"},
        {{"--nam=x"}, "error: ambiguous option: --nam could match --name, --name-prefix"},
        {{"--all=yes"}, "error: argument -a/--all: takes no value, got 'yes'"},
        {{"-ba=yes"}, "error: argument -a/--all: takes no value, got 'yes'"},
        {{"--nope"}, "error: unrecognized arguments: --nope"},
        {{"--nope", "-z", "--x=1", "-az"}, "error: unrecognized arguments: --nope -z --x=1 -az"},
        {{"--=x"}, "error: unrecognized arguments: --=x"},
        // left to right: the first error met ends the parse, before unknown arguments
        {{"--nope", "-c", "x", "-c"}, "error: argument -c/--count: invalid int value: 'x'"},
        {{"-c", "x", "-h"}, "error: argument -c/--count: invalid int value: 'x'"},
        {{"--all=1", "--help"}, "error: argument -a/--all: takes no value, got '1'"},
        {{"--name", "-h"}, "error: argument -n/--name: expected one argument"},
        // help ends the parse where it stands: later errors are never reached
        {{"-h"}, "help"},
        {{"--he"}, "help"},
        {{"-ah"}, "help"},
        {{"-h", "-c", "x"}, "help"},
        {{"-hc", "x"}, "help"},
        {{"--nope", "x", "-a", "y", "--help", "-c"}, "help"},
        {{"--", "-h"}, "[-h]"},
        {{"--name=-h"}, "name=-h"},
        // an ambiguous prefix is found before anything takes effect, help included
        {{"-h", "--co"}, "error: ambiguous option: --co could match --count, --colour"},
        {{"--co", "-h"}, "error: ambiguous option: --co could match --count, --colour"},
        {{"--", "--co"}, "[--co]"},
    };
    OptionParser parser = sample_parser();
    for (const Row& row : rows) {
        std::string args;
        for (const std::string& arg : row.args) args += " '" + arg + "'";
        EXPECT_EQ(describe(parser, row.args), row.expected) << "args:" << args;
    }
}

TEST(OptionParser, WithoutPositionalEveryBareArgumentIsUnrecognized) {
    OptionParser parser("prog", "", "");
    parser.add_text({"--name"}, "a name");
    EXPECT_EQ(parser.parse({"--name", "x"}).text("name"), "x");
    try {
        parser.parse({"a", "--name", "x", "b"});
        FAIL() << "expected an OptionError";
    } catch (const OptionError& e) {
        EXPECT_STREQ(e.what(), "unrecognized arguments: a b");
    }
}

TEST(OptionParser, RejectsBadConfiguration) {
    OptionParser parser("prog", "", "");
    parser.add_flag({"-a", "--all"}, "");
    parser.set_positional("FILE", "");
    const std::vector<std::vector<std::string>> bad_names = {
        {},        {"a"},     {"-"},  {"--"},    {"---x"}, {"-ab"},    {"-1"},
        {"--a=b"}, {"--a b"}, {"-a"}, {"--all"}, {"-h"},   {"--help"}, {"-x", "-x"},
    };
    for (const auto& names : bad_names) {
        EXPECT_THROW(parser.add_flag(names, ""), std::invalid_argument) << names.size();
    }
    // "--x-y" and "--x_y" would both store into x_y
    parser.add_flag({"--x-y"}, "");
    EXPECT_THROW(parser.add_flag({"--x_y"}, ""), std::invalid_argument);
    EXPECT_THROW(parser.set_positional("MORE", ""), std::invalid_argument);
}

TEST(OptionParser, AskingForAnUnknownOrMistypedDestinationThrows) {
    ParsedArgs parsed = sample_parser().parse({"-a"});
    EXPECT_TRUE(parsed.flag("all"));
    EXPECT_THROW(parsed.flag("al"), std::logic_error);
    EXPECT_THROW(parsed.text("all"), std::logic_error);
    EXPECT_THROW(parsed.integer("name"), std::logic_error);
}

TEST(OptionParser, HelpLayoutOfASmallParser) {
    // The longest first part pulls the help column in to 23; description and epilog keep their own
    // breaks and are not wrapped; a missing help text leaves the first part alone on its line; a
    // word longer than a line is cut; the value name defaults to the destination in capitals.
    OptionParser parser("tool", "First line of the description, never wrapped.\nSecond line.",
                        "Epilog\n\n  indented");
    parser.add_flag({"-q"}, "");
    parser.add_text({"--out-file"}, "write here");
    parser.add_integer({"-n"}, "supercalifragilisticexpialidocious and more");
    const std::string expected =
        "usage: tool [-h] [-q] [--out-file OUT_FILE]\n"
        "            [-n N]\n"
        "\n"
        "First line of the description, never wrapped.\n"
        "Second line.\n"
        "\n"
        "options:\n"
        "  -h, --help           show this help message\n"
        "                       and exit\n"
        "  -q\n"
        "  --out-file OUT_FILE  write here\n"
        "  -n N                 supercalifragilisticexpia\n"
        "                       lidocious and more\n"
        "\n"
        "Epilog\n"
        "\n"
        "  indented\n";
    EXPECT_EQ(parser.format_help(48), expected);

    OptionParser narrow("tool", "", "");
    narrow.add_flag({"-q"}, "quiet");
    EXPECT_EQ(narrow.format_help(78),
              "usage: tool [-h] [-q]\n"
              "\n"
              "options:\n"
              "  -h, --help  show this help message and exit\n"
              "  -q          quiet\n");
}

TEST(OptionParser, UsageOfALongProgramNameOnANarrowTerminal) {
    // Aligning under the first item would leave no room for "[--verbose]": the program name
    // stands alone and the items follow under it; the positional still starts its own line.
    OptionParser parser("a-rather-long-program", "", "");
    parser.set_positional("PATH", "");
    parser.add_flag({"--verbose"}, "");
    parser.add_flag({"-x"}, "");
    EXPECT_EQ(parser.format_usage(35),
              "usage: a-rather-long-program\n"
              "       [-h] [--verbose] [-x]\n"
              "       [PATH ...]\n");
    EXPECT_EQ(parser.format_usage(60),
              "usage: a-rather-long-program [-h] [--verbose] [-x]\n"
              "                             [PATH ...]\n");
    EXPECT_EQ(parser.format_usage(61),
              "usage: a-rather-long-program [-h] [--verbose] [-x] [PATH ...]\n");
    // Any width, however absurd, still gives every item.
    EXPECT_EQ(parser.format_usage(-5),
              "usage: a-rather-long-program\n"
              "       [-h]\n"
              "       [--verbose]\n"
              "       [-x]\n"
              "       [PATH ...]\n");
}

}  // namespace
}  // namespace dorvex
