// End-to-end: the command line of the built dorvex as a user meets it. The
// help screen at several widths, malformed command lines, refused runs and
// settings, and the log file, all compared byte for byte.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

// Fixture for running the built program on a small tree: each test starts with directory t holding
// one file, a, and every run's working directory is the fixture's temporary directory, so relative
// arguments such as "t" and "log" resolve inside it.
class E2eCli : public TempDirTest {
  protected:
    // Runs before every test; tests that need more files or roots add them on top of t/a.
    void SetUp() override { make_files(tmp / "t", {{"a", "alpha\n"}}); }

    // Passes the caller's extra environment strings, such as "COLUMNS=60", as "NAME=value"
    // entries.
    RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        return run_dorvex(args, RunOptions{.cwd = tmp.path(), .env = std::move(env)});
    }

    // Reads the file the tests name with -l as "log" and strips each line down to its level and
    // message.
    std::vector<std::string> log_messages() { return messages_of(read_file(tmp / "log")); }

    // The messages of the log lines, after checking each line's time stamp
    // and level name: "YYYY-mm-dd HH:MM:SS LEVL message".
    static std::vector<std::string> messages_of(const std::string& log) {
        // Static, so the pattern is compiled once and reused; group 1 is the stamp, group 2 the
        // level, group 3 the message.
        static const std::regex line(
            R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) (INFO|WARN|ERRO|CRIT) (.*)$)");
        std::vector<std::string> messages;
        for (const std::string& l : split_lines(log)) {
            std::smatch m;
            // A malformed line is recorded as a failure with the line shown, but the loop goes on
            // so later lines are still checked.
            EXPECT_TRUE(std::regex_match(l, m, line)) << l;
            // After a failed match the results are empty and m[1] must not be read, so the line is
            // skipped.
            if (m.empty()) continue;
            EXPECT_TRUE(is_recent_local_time(m[1].str())) << l;
            // Dropping the stamp lets tests compare whole lists: "2001-01-01 00:00:00 INFO an
            // earlier run" would become "INFO an earlier run".
            messages.push_back(m[2].str() + " " + m[3].str());
        }
        return messages;
    }

    // The stamp is the local time of the run, give or take a minute.
    static bool is_recent_local_time(const std::string& stamp) {
        std::tm tm = {};
        // A stamp that does not parse counts as not recent.
        if (::strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return false;
        // Lets mktime decide whether daylight saving applies, so a summer stamp is not read an
        // hour off.
        tm.tm_isdst = -1;
        const std::time_t then = std::mktime(&tm);
        const std::time_t now = std::time(nullptr);
        // Accepts a stamp up to one second after now and under a minute before it; for example, a
        // stamp of 12:00:00 checked at 12:00:30 gives a difference of 30 and passes.
        return then <= now + 1 && now - then < 60;
    }
};

TEST_F(E2eCli, HelpScreenOnStandardOutputWithStatus0) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"--help"},
        {"--he"},
        {"-h", "t"},
        {"-u", "--help", "t"},
        {},
        {"-q"},
        {"-v", "-u"},
        // Help comes before the log file is opened.
        {"-l", "missing/dir/log", "-h"},
        // Arguments take effect left to right: help ends the parse before later errors.
        {"-h", "-w", "x"},
        {"t", "-u", "u", "--help"}};
    for (const auto& args : cases) {
        // Prints the argument vector with any failure in this iteration, so the failing case is
        // named.
        SCOPED_TRACE(::testing::PrintToString(args));
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        // With no terminal and no COLUMNS in the environment, the help screen is 80 columns wide.
        EXPECT_EQ(r.out, expected_help(80));
        EXPECT_EQ(r.err, "");
    }
    // None of the cases, including those naming t or -u, may create an index.
    EXPECT_FALSE(std::filesystem::exists(tmp / "t/.dorvex"));
}

TEST_F(E2eCli, HelpScreenFollowsColumns) {
    struct Case {
        std::string columns;
        int width;  // of the help screen expected
    };
    // 0 and text that is no number fall back to 80 when output is no terminal.
    const std::vector<Case> cases = {{"60", 60}, {"200", 200}, {"80", 80}, {"0", 80}, {"wide", 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE("COLUMNS=" + c.columns);
        // Only COLUMNS is set; output is not a terminal here, so that variable alone decides the
        // width.
        RunResult r = run({"--help"}, {"COLUMNS=" + c.columns});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected_help(c.width));
    }
}

TEST_F(E2eCli, HelpScreenTakesTheTerminalWidth) {
    // Runs the program with a terminal 60 columns wide and no COLUMNS.
    RunResult r = run_dorvex({"-h"}, RunOptions{.cwd = tmp.path(), .env = {}, .pty_columns = 60});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_help(60));
    // COLUMNS of 0 or no number leaves the terminal's own width.
    for (const std::string columns : {"COLUMNS=0", "COLUMNS=wide"}) {
        // Each of these settings must leave the width at the terminal's 60.
        r = run_dorvex({"-h"}, RunOptions{.cwd = tmp.path(), .env = {columns}, .pty_columns = 60});
        EXPECT_EQ(r.out, expected_help(60)) << columns;
    }
    // COLUMNS wins over the terminal's own width.
    r = run_dorvex({}, RunOptions{.cwd = tmp.path(), .env = {"COLUMNS=200"}, .pty_columns = 60});
    // Empty arguments show the help screen too, here 200 wide because COLUMNS overrides the
    // terminal.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_help(200));
}

TEST_F(E2eCli, MalformedCommandLineGivesUsageAndErrorWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--frobnicate", "t"}, "unrecognized arguments: --frobnicate"},
        {{"-x", "t"}, "unrecognized arguments: -x"},
        {{"-l"}, "argument -l/--log-file: expected one argument"},
        {{"t", "--algo"}, "argument --algo: expected one argument"},
        {{"-w", "x", "t"}, "argument -w/--workers: invalid int value: 'x'"},
        {{"-w", "1.5", "t"}, "argument -w/--workers: invalid int value: '1.5'"},
        {{"--workers=", "t"}, "argument -w/--workers: invalid int value: ''"},
        {{"--i", "x", "t"}, "ambiguous option: --i could match --index-name, --ignore-name"},
        {{"--update=yes", "t"}, "argument -u/--update: takes no value, got 'yes'"},
        // PATH takes one run of arguments; a second run fits nowhere.
        {{"t", "-u", "u"}, "unrecognized arguments: u"},
        {{"-w", "x", "-h"}, "argument -w/--workers: invalid int value: 'x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = run(c.args);
        // Status 2 marks a command line that could not be parsed, unlike refused settings, which
        // end with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The usage text, at the default width of 80, comes first, then the program name and the
        // parser's message.
        EXPECT_EQ(r.err, expected_usage(80) + "dorvex: error: " + c.message + "\n");
    }
    // A parse error stops everything before any directory is touched.
    EXPECT_FALSE(std::filesystem::exists(tmp / "t/.dorvex"));
}

TEST_F(E2eCli, OptionSpellingsThatParse) {
    // Combined short flags, attached values, "=" values, unique prefixes and "--".
    const std::vector<std::vector<std::string>> cases = {{"-qu", "t"},
                                                         {"-w2", "-u", "-q", "t"},
                                                         {"--work=2", "--up", "-q", "t"},
                                                         {"-q", "-u", "--", "t"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Each case starts without an index, so every spelling must report t/a as new and write
        // the index.
        std::filesystem::remove(tmp / "t/.dorvex");
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        // Each status line ends with a colour reset and a clear-to-end-of-line sequence.
        EXPECT_EQ(r.out, "new t/a\x1b[0m\x1b[0K\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::filesystem::exists(tmp / "t/.dorvex"));
    }
}

TEST_F(E2eCli, LogFileThatCannotBeOpenedFailsWithStatus1) {
    // An absolute path, so the expected message below quotes exactly the name the program was
    // given.
    const std::string log = tmp / "missing/dir/log";
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-l", log}, {"-u", "-l", log, "t"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Both cases fail the same way: opening the log comes before reading the tree, with or
        // without -u.
        EXPECT_EQ(r.err, "open log file '" + log + "': No such file or directory\n");
    }
    // The run never started.
    EXPECT_FALSE(std::filesystem::exists(tmp / "t/.dorvex"));
}

TEST_F(E2eCli, UpdateWithShowIgnoredOnlyIsRefusedWithStatus0) {
    RunResult r = run({"-u", "--show-ignored-only", "-l", "log", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: use either --update or --show-ignored-only!\n");
    // The start record shows the log is opened and written before the conflict between the two
    // options is found.
    EXPECT_EQ(log_messages(), std::vector<std::string>{"INFO dorvex t"});
    EXPECT_FALSE(std::filesystem::exists(tmp / "t/.dorvex"));
}

TEST_F(E2eCli, RefusedSettingsEndWithStatus1AndOnlyTheStartRecord) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--index-name", "dorvex"}, "The index filename must start with a dot!"},
        {{"--index-name="}, "The index filename must start with a dot!"},
        {{"--index-name", "x", "--ignore-name", "y"}, "The index filename must start with a dot!"},
        {{"--ignore-name", "ign"}, "The ignore filename must start with a dot!"},
        {{"--ignore-name", "ign", "--algo", "sha1"}, "The ignore filename must start with a dot!"},
        {{"--algo", "sha1"}, "sha1 is unknown."},
        {{"--algo", "MD5"}, "MD5 is unknown."},
        // Without a worker nothing would ever take a directory: the run would hang.
        {{"-w", "0"}, "The number of workers must be at least 1!"},
        {{"-w", "-1"}, "The number of workers must be at least 1!"},
        {{"--workers=-7"}, "The number of workers must be at least 1!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Each case writes a fresh log, so it holds only that run's records.
        std::filesystem::remove(tmp / "log");
        // The case's own options go between the log option and the path "t", which stays last.
        std::vector<std::string> args = {"-u", "-l", "log"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("t");
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
        // Only the start record is written: settings are refused after the log is opened but
        // before any directory is read.
        EXPECT_EQ(log_messages(), std::vector<std::string>{"INFO dorvex t"});
        EXPECT_FALSE(std::filesystem::exists(tmp / "t/.dorvex"));
    }
}

TEST_F(E2eCli, MissingRootIsAnInternalErrorWhileOtherRootsAreChecked) {
    // The first run writes t's index, so the next run, without -u, checks t in readonly mode.
    ASSERT_EQ(run({"-u", "t"}).status, 0);
    // "nope" is named first, yet t is still processed: "Processed 1 file" counts t/a.
    RunResult r = run({"nope", "t", "-l", "log"});
    EXPECT_EQ(r.status, 1);
    const std::string error = "nope: open directory 'nope': No such file or directory";
    EXPECT_EQ(r.out,
              "\x1b[31mEXC " + error + "\x1b[0m\x1b[0K\nProcessed 1 file in readonly mode.\n");
    EXPECT_EQ(r.err, "dorvex ran into errors:\n" + error + "\n");
    // Roots are joined by ", " in the start record; the exception is logged at CRIT and the final
    // error at ERRO.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"INFO dorvex nope, t", "CRIT EXC " + error,
                                                        "INFO Processed 1 file in readonly mode.",
                                                        "ERRO dorvex ran into errors!"}));
}

TEST_F(E2eCli, LogFileRecordsTheRunAndIsAppendedTo) {
    make_files(tmp / "u", {{"b", "beta\n"}});
    // A record from an earlier run that every later run must leave in place.
    write_file(tmp / "log", "2001-01-01 00:00:00 INFO an earlier run\n");
    RunResult r = run({"-u", "-l", "log", "t", "u"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"-l", "log", "t", "u"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Changes u/b's content so the third run reports it as damaged and ends with status 1.
    damage_file(tmp / "u/b");
    r = run({"--log-file=log", "t", "u"});
    ASSERT_EQ(r.status, 1);

    const std::string log = read_file(tmp / "log");
    const std::string earlier = "2001-01-01 00:00:00 INFO an earlier run\n";
    ASSERT_EQ(log.substr(0, earlier.size()), earlier);
    // The earlier record is cut off before parsing, because its stamp would fail the recency
    // check.
    const std::vector<std::string> m = messages_of(log.substr(earlier.size()));
    // Ten records: four from the update (start, two new, summary), two from the clean check and
    // four from the check that finds the damage.
    ASSERT_EQ(m.size(), 10u) << log;
    EXPECT_EQ(m[0], "INFO dorvex t, u");
    // The two directories are checked at the same time.
    EXPECT_EQ(sorted({m[1], m[2]}), (std::vector<std::string>{"INFO new t/a", "INFO new u/b"}));
    EXPECT_EQ(m[3], "INFO Processed 2 files.");
    // Unchanged files are not logged without --log-verbose.
    EXPECT_EQ(m[4], "INFO dorvex t, u");
    EXPECT_EQ(m[5], "INFO Processed 2 files in readonly mode.");
    EXPECT_EQ(m[6], "INFO dorvex t, u");
    EXPECT_EQ(m[7], "ERRO DMG u/b");
    EXPECT_EQ(m[8], "INFO Processed 2 files in readonly mode.");
    EXPECT_EQ(m[9], "ERRO error: detected 1 file with damage!");
}

TEST_F(E2eCli, LogVerboseLogsUnchangedAndIgnoredFiles) {
    // Adds an ignore file matching x.tmp, so one file is ignored and one is tracked.
    make_files(tmp / "t", {{".dorvexignore", "*.tmp\n"}, {"x.tmp", "scratch\n"}});
    // Builds the index first, so the logged runs find t/a unchanged, reported as "ok".
    ASSERT_EQ(run({"-u", "t"}).status, 0);

    RunResult r = run({"-l", "log", "--log-verbose", "t"});
    EXPECT_EQ(r.status, 0);
    // Logged, not printed: printing is -v's business.
    EXPECT_EQ(r.out, "Processed 1 file in readonly mode.\n");
    // The verbose log keeps ignored and unchanged files; note the two spaces after "ok".
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"INFO dorvex t", "INFO ign t/x.tmp", "INFO ok  t/a",
                                        "INFO Processed 1 file in readonly mode."}));

    // -v prints them but does not log them.
    std::filesystem::remove(tmp / "log");
    r = run({"-l", "log", "-v", "t"});
    EXPECT_EQ(r.status, 0);
    // Without --log-verbose the log keeps only the start record and the summary.
    EXPECT_EQ(r.out,
              "ign t/x.tmp\x1b[0m\x1b[0K\nok  t/a\x1b[0m\x1b[0K\n"
              "Processed 1 file in readonly mode.\n");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "INFO dorvex t", "INFO Processed 1 file in readonly mode."}));
}

TEST_F(E2eCli, WithoutLogFileNothingIsLogged) {
    // --log-verbose alone names no log file (an empty name is refused).
    RunResult r = run({"--log-verbose", "-u", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "new t/a\x1b[0m\x1b[0K\nProcessed 1 file.\n- 1 directory was updated\n"
              "- 1 file hash was added\n- 0 file hashes were updated\n");
    // Only the tree is there: no log file appeared anywhere.
    std::vector<std::string> entries;
    // Lists every entry under the test directory, relative to it, to show that no log file was
    // created.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
        entries.push_back(std::filesystem::relative(e.path(), tmp.path()).string());
    // Sorted, because directory iteration order is unspecified.
    EXPECT_EQ(sorted(entries), (std::vector<std::string>{"t", "t/.dorvex", "t/a"}));
}

}  // namespace
}  // namespace dorvex::test
