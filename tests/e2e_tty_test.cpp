// End-to-end: the built dorvex under a pseudo-terminal. The Fancy progress
// line and summary, the Plain running count, Quiet mode on a terminal, and
// interrupts, which must leave every index whole. Drawings of the progress
// line depend on the rates measured, so only their structure is checked;
// everything around them is compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

const std::string END = "\x1b[0m\x1b[0K\n";  // closes every status line
const std::string RED = "\x1b[31m";
const std::string GREEN = "\x1b[32m";
const std::string DRAW_START = "\x1b[48;5;240m\x1b[38;5;255m";
const std::string DRAW_END = "\x1b[0K\x1b[0m\r";
const std::regex TIMING(
    R"(- \d+:\d\d:\d\d elapsed\n- \d+\.\d\d files/second\n- \d+\.\d\d MB/second\n)");

// What the terminal got, with the progress drawings taken out.
struct Screen {
    std::string text;                   // everything but the drawings
    std::vector<std::string> drawings;  // each from its start to its "\r"
    std::vector<std::size_t> at;        // where each drawing stood in `text`
};

// Drawings start with `start` and end with the first `end` after it.
Screen split_drawings(const std::string& out, const std::string& start, const std::string& end) {
    Screen s;
    std::size_t pos = 0;
    for (;;) {
        std::size_t a = out.find(start, pos);
        std::size_t b = a == std::string::npos ? a : out.find(end, a);
        if (b == std::string::npos) {
            s.text += out.substr(pos);
            return s;
        }
        s.text += out.substr(pos, a - pos);
        s.at.push_back(s.text.size());
        s.drawings.push_back(out.substr(a, b + end.size() - a));
        pos = b + end.size();
    }
}

// The visible characters of a drawing: escape sequences and "\r" removed.
std::string visible(const std::string& drawing) {
    static const std::regex escape("\x1b\\[[0-9;]*[mK]|\r");
    return std::regex_replace(drawing, escape, "");
}

// Each bar character (three bytes in UTF-8) as "#", so plain regexes see it.
std::string bars_as_hash(std::string text) {
    for (unsigned char c = 0x81; c <= 0x88; ++c) {
        const std::string bar = std::string("\xe2\x96") + static_cast<char>(c);
        for (std::size_t at; (at = text.find(bar)) != std::string::npos;) text.replace(at, 3, "#");
    }
    return text;
}

class E2eTty : public TempDirTest {
  protected:
    RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                  int columns = 80) {
        return run_dorvex(args, RunOptions{.cwd = tmp.path(),
                                           .env = std::move(env),
                                           .pty_columns = columns,
                                           .signal_after_ms = 0,
                                           .kill_after_ms = 20000});
    }

    void index_tree() {
        RunResult r = run_dorvex({"-u", "-q", "t"}, RunOptions{.cwd = tmp.path()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // Every status line is followed at once by a drawing.
    static void expect_redraw_after_each_status_line(const Screen& s, std::size_t lines) {
        std::size_t seen = 0;
        const std::size_t summary = s.text.find("Processed");
        for (std::size_t i = s.text.find(END); i < summary; i = s.text.find(END, i + 1)) {
            const std::size_t after = i + END.size();
            ++seen;
            EXPECT_NE(std::find(s.at.begin(), s.at.end(), after), s.at.end())
                << "no drawing after the status line ending at " << after;
        }
        EXPECT_EQ(seen, lines);
    }
};

TEST_F(E2eTty, FancyUpdateRun) {
    make_files(tmp / "t", {{"a", "alpha"}, {"b", "beta"}});
    RunResult r = run({"-u", "t"});
    EXPECT_EQ(r.status, 0);
    Screen s = split_drawings(r.out, DRAW_START, DRAW_END);

    // Two status lines, each redrawn at once, and a redraw for the index
    // written; the result thread then blanks the progress line.
    ASSERT_GE(s.drawings.size(), 3u) << r.out;
    expect_redraw_after_each_status_line(s, 2);
    const std::string blank = "\x1b[0K\n";
    const std::size_t summary = s.text.find(blank + GREEN + "Processed");
    ASSERT_NE(summary, std::string::npos) << s.text;
    EXPECT_EQ(s.at.back(), summary) << "the last drawing stands right before the blank line";
    EXPECT_EQ(sorted(lines_with_ends(s.text.substr(0, summary))),
              sorted({"new t/a" + END, "new t/b" + END}));

    const std::string tail = s.text.substr(summary);
    const std::string head = blank + GREEN + "Processed 2 files." + END;
    const std::string paragraph = GREEN +
                                  "- 1 directory was updated\n- 2 file hashes were added\n"
                                  "- 0 file hashes were updated" +
                                  END;
    ASSERT_EQ(tail.substr(0, head.size()), head);
    ASSERT_GT(tail.size(), head.size() + paragraph.size());
    const std::string timing =
        tail.substr(head.size(), tail.size() - head.size() - paragraph.size());
    EXPECT_TRUE(std::regex_match(timing, TIMING)) << timing;
    EXPECT_EQ(tail.substr(tail.size() - paragraph.size()), paragraph);

    // The drawings: RW, 5 workers, a total that only grows and ends at 2;
    // histories of 10 entries at 80 columns, the files rate filled to 13.
    static const std::regex shape(
        "\x1b\\[48;5;240m\x1b\\[38;5;255m\\[RW:5\\] ( *\\d+) files \x1b\\[38;5;235m\\|"
        "\x1b\\[38;5;228m #{10} (\\d+ files/s *) \x1b\\[38;5;235m\\|\x1b\\[38;5;202m #{10} "
        "\\d+ MB/s\x1b\\[0K\x1b\\[0m\r");
    long previous = 0;
    for (const std::string& d : s.drawings) {
        std::smatch m;
        const std::string text = bars_as_hash(d);
        ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
        EXPECT_EQ(m[1].length(), std::max<long>(5, std::to_string(std::stol(m[1])).size()));
        EXPECT_GE(m[2].length(), 13);
        EXPECT_EQ(m[2].str().back() == ' ', m[2].length() == 13);
        EXPECT_GE(std::stol(m[1]), previous);
        previous = std::stol(m[1]);
    }
    EXPECT_EQ(previous, 2);
}

TEST_F(E2eTty, FancyDisplayEndsOnTheFinalCount) {
    // Unchanged files print nothing, yet each of them is drawn: the counts
    // 1 to 300 all appear, and the last drawing before the blank line shows
    // every file counted.
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) files["f" + std::to_string(i)] = std::to_string(i);
    make_files(tmp / "t", files);
    index_tree();
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    Screen s = split_drawings(r.out, DRAW_START, DRAW_END);
    ASSERT_GE(s.drawings.size(), 1u) << r.out;
    EXPECT_EQ(s.at.back(), 0u) << "only drawings come before the blank line";
    EXPECT_NE(s.drawings.back().find("[RO:5]   300 files "), std::string::npos)
        << s.drawings.back();
    std::set<long> counts;
    static const std::regex count("\\[RO:5\\] +(\\d+) files ");
    for (const std::string& d : s.drawings) {
        std::smatch m;
        if (std::regex_search(d, m, count)) counts.insert(std::stol(m[1]));
    }
    for (long n = 1; n <= 300; ++n) EXPECT_TRUE(counts.count(n)) << "no drawing shows " << n;
    const std::string head = "\x1b[0K\n" + GREEN + "Processed 300 files in readonly mode." + END;
    ASSERT_GT(s.text.size(), head.size());
    EXPECT_EQ(s.text.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_match(s.text.substr(head.size()), TIMING)) << s.text;
}

TEST_F(E2eTty, FancyDamageAndNoChanges) {
    make_files(tmp / "t", {{"a", "alpha"}});
    index_tree();
    damage_file(tmp / "t/a");
    make_files(tmp / "t", {{"n", "new"}});
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 1);
    Screen s = split_drawings(r.out, DRAW_START, DRAW_END);
    expect_redraw_after_each_status_line(s, 2);

    const std::string blank = "\x1b[0K\n";
    const std::size_t summary = s.text.find(blank + GREEN + "Processed");
    ASSERT_NE(summary, std::string::npos) << s.text;
    EXPECT_EQ(sorted(lines_with_ends(s.text.substr(0, summary))),
              sorted({RED + "DMG t/a" + END, "new t/n" + END}));
    const std::string tail = s.text.substr(summary);
    const std::string head = blank + GREEN + "Processed 2 files in readonly mode." + END;
    // The damage list goes to standard error; its colour and reset to standard
    // output around it, so the terminal shows the heading in red.
    const std::string rest = RED +
                             "No changes were made (specify -u to update):\n"
                             "- 1 file would have been added and\n"
                             "- 0 files would have been updated." +
                             END + RED + "dorvex detected damage in these files:\n\x1b[0m" +
                             "t/a\n" + RED + "error: detected 1 file with damage!\n\x1b[0m";
    ASSERT_EQ(tail.substr(0, head.size()), head);
    ASSERT_GT(tail.size(), head.size() + rest.size());
    EXPECT_TRUE(
        std::regex_match(tail.substr(head.size(), tail.size() - head.size() - rest.size()), TIMING))
        << tail;
    EXPECT_EQ(tail.substr(tail.size() - rest.size()), rest);
}

TEST_F(E2eTty, FancyWithoutColourKeepsResetAndErase) {
    make_files(tmp / "t", {{"a", "alpha"}});
    index_tree();
    damage_file(tmp / "t/a");
    RunResult r = run({"t"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.status, 1);
    Screen s = split_drawings(r.out, "[RO:5]", DRAW_END);
    ASSERT_GE(s.drawings.size(), 1u) << r.out;
    for (const std::string& d : s.drawings) {
        const std::string text = bars_as_hash(d);
        static const std::regex shape(
            "\\[RO:5\\] +[01] files \\| #{10} \\d+ files/s +\\| #{10} \\d+ "
            "MB/s\x1b\\[0K\x1b\\[0m\r");
        EXPECT_TRUE(std::regex_match(text, shape)) << text;
    }
    const std::string head = "DMG t/a" + END + "\x1b[0K\nProcessed 1 file in readonly mode." + END;
    const std::string rest =
        "dorvex detected damage in these files:\n\x1b[0mt/a\n"
        "error: detected 1 file with damage!\n\x1b[0m";
    ASSERT_GT(s.text.size(), head.size() + rest.size()) << s.text;
    EXPECT_EQ(s.text.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_match(
        s.text.substr(head.size(), s.text.size() - head.size() - rest.size()), TIMING))
        << s.text;
    EXPECT_EQ(s.text.substr(s.text.size() - rest.size()), rest);
}

TEST_F(E2eTty, FancyRunWithoutFilesHasNoTimingLines) {
    fs::create_directories(tmp / "t");
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    Screen s = split_drawings(r.out, DRAW_START, DRAW_END);
    EXPECT_EQ(s.text, "\x1b[0K\n" + GREEN + "Processed 0 files in readonly mode." + END);
}

TEST_F(E2eTty, ProgressLineIsCutToTheTerminalWidth) {
    struct Case {
        std::vector<std::string> env;
        int pty_columns;
        std::string shape;  // of the drawing, bars as "#"
        std::size_t chars;  // visible characters
    };
    const std::string start = "\x1b\\[48;5;240m\x1b\\[38;5;255m\\[RO:5\\]     [0-2] files ";
    const std::string sep1 = "\x1b\\[38;5;235m\\|\x1b\\[38;5;228m";
    const std::string sep2 = "\x1b\\[38;5;235m\\|\x1b\\[38;5;202m";
    const std::string end = "\x1b\\[0K\x1b\\[0m\r";
    const std::vector<Case> cases = {
        // 19 characters: the cut falls just before the first "$".
        {{"COLUMNS=20"}, 80, start + end, 19},
        // 29 characters: the first separator and 8 of the 10 bars.
        {{"COLUMNS=30"}, 80, start + sep1 + " #{8}" + end, 29},
        // The terminal's own width: 100 columns give histories of 15.
        {{}, 100, start + sep1 + " #{15} \\d+ files/s +" + sep2 + " #{15} \\d+ MB/s" + end, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.env) + " " + std::to_string(c.pty_columns));
        fs::remove_all(tmp / "t");
        make_files(tmp / "t", {{"a", "alpha"}, {"b", "beta"}});
        RunResult r = run({"t"}, c.env, c.pty_columns);
        EXPECT_EQ(r.status, 0);
        Screen s = split_drawings(r.out, DRAW_START, DRAW_END);
        ASSERT_GE(s.drawings.size(), 2u) << r.out;
        const std::regex shape(c.shape);
        for (const std::string& d : s.drawings) {
            EXPECT_TRUE(std::regex_match(bars_as_hash(d), shape)) << bars_as_hash(d);
            if (c.chars > 0) {
                EXPECT_EQ(utf8_length(visible(d)), c.chars) << visible(d);
            }
        }
    }
}

TEST_F(E2eTty, PlainWritesTheRunningCount) {
    make_files(tmp / "t", {{"a", "alpha"}, {"b", "beta"}});
    make_files(tmp / "t/s", {{"c", "gamma"}});
    RunResult r = run({"--plain", "-u", "t"});
    EXPECT_EQ(r.status, 0);
    // Drawings are the count and "\r"; nothing else holds a "\r".
    Screen s;
    static const std::regex count("\\d+\r");
    std::size_t pos = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), count), stop; it != stop; ++it) {
        s.text += r.out.substr(pos, it->position() - pos);
        s.at.push_back(s.text.size());
        s.drawings.push_back(it->str());
        pos = it->position() + it->length();
    }
    s.text += r.out.substr(pos);

    expect_redraw_after_each_status_line(s, 3);
    long previous = 0;
    for (const std::string& d : s.drawings) {
        EXPECT_GE(std::stol(d), previous);
        previous = std::stol(d);
    }
    EXPECT_EQ(s.drawings.back(), "3\r");
    // No blank line, no colour, no timing lines: the summary writes over
    // the count from the start of its line.
    const std::size_t summary = s.text.find("Processed");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(s.at.back(), summary);
    EXPECT_EQ(sorted(lines_with_ends(s.text.substr(0, summary))),
              sorted({"new t/a" + END, "new t/b" + END, "new t/s/c" + END}));
    EXPECT_EQ(s.text.substr(summary),
              "Processed 3 files.\n- 2 directories were updated\n"
              "- 3 file hashes were added\n- 0 file hashes were updated\n");
}

TEST_F(E2eTty, QuietOnATerminalPrintsOnlyStatusLines) {
    make_files(tmp / "t", {{"a", "alpha"}, {"b", "beta"}});
    RunResult r = run({"-q", "-u", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted(lines_with_ends(r.out)), sorted({"new t/a" + END, "new t/b" + END}));
}

// A file that takes long to hash: a large hole reads as zeros at memory speed,
// still far longer than a test waits.
void make_huge_sparse_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64LL << 30), 0);
    ::close(fd);
}

TEST_F(E2eTty, InterruptAbortsWithStatus1AndLeavesTheIndex) {
    make_files(tmp / "t", {{"a", "alpha"}, {"b", "beta"}});
    index_tree();
    const std::string index = read_file(tmp / "t/.dorvex");
    make_huge_sparse_file(tmp / "t/huge");

    // Piped: nothing else was printed before the interrupt.
    RunResult r = run_dorvex({"-u", "t"}, RunOptions{.cwd = tmp.path(),
                                                     .env = {},
                                                     .pty_columns = 0,
                                                     .signal_after_ms = 300,
                                                     .kill_after_ms = 20000});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "abort\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp / "t/.dorvex"), index);
    EXPECT_EQ(temporary_files(tmp.path()), std::vector<std::string>{});

    // On a terminal in Fancy mode: the progress line, then "abort".
    r = run_dorvex({"-u", "t"}, RunOptions{.cwd = tmp.path(),
                                           .env = {},
                                           .pty_columns = 80,
                                           .signal_after_ms = 300,
                                           .kill_after_ms = 20000});
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), 6u);
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "abort\n");
    EXPECT_EQ(read_file(tmp / "t/.dorvex"), index);
    EXPECT_EQ(temporary_files(tmp.path()), std::vector<std::string>{});
}

TEST_F(E2eTty, InterruptWhileIndexesAreWrittenLeavesEveryIndexWhole) {
    // Many small directories: index files are written all through the run,
    // so the interrupts land before, between and during writes. One worker
    // hashes a huge file meanwhile, so no run can end before its interrupt.
    for (int i = 0; i < 150; ++i)
        make_files(tmp / ("t/d" + std::to_string(i)), {{"f", "content " + std::to_string(i)}});
    fs::create_directories(tmp / "t/big");
    make_huge_sparse_file(tmp / "t/big/huge");
    for (int delay : {5, 20, 40, 80}) {
        SCOPED_TRACE(delay);
        RunResult r = run_dorvex({"-u", "-q", "t"}, RunOptions{.cwd = tmp.path(),
                                                               .env = {},
                                                               .pty_columns = 0,
                                                               .signal_after_ms = delay,
                                                               .kill_after_ms = 20000});
        // Whole status lines, and "abort" last.
        EXPECT_EQ(r.status, 1);
        ASSERT_TRUE(r.out.ends_with("abort\n")) << r.out;
        for (const std::string& line : lines_with_ends(r.out.substr(0, r.out.size() - 6)))
            EXPECT_TRUE(line.starts_with("new t/d") && line.ends_with("/f" + END)) << line;
        EXPECT_EQ(temporary_files(tmp.path()), std::vector<std::string>{});
        // Whatever was written is a whole index: a check finds no damaged one.
        r = run_dorvex({"-q", "t"}, RunOptions{.cwd = tmp.path()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("EIX"), std::string::npos) << r.out;
        for (int i = 0; i < 150; ++i) fs::remove(tmp / ("t/d" + std::to_string(i) + "/.dorvex"));
    }
}

// A name's control characters and undecodable bytes are shown escaped on a
// terminal, in the status lines and in the damage list; in a pipe the exact
// bytes stay, for scripts.
TEST_F(E2eTty, NamesCannotControlTheTerminal) {
    const std::string evil =
        "a\x1b]0;owned\x07"
        "b\x1b[2Jc";
    const std::map<std::string, std::string> shown = {
        {evil, "a\\033]0;owned\\ab\\033[2Jc"},
        {"x\ny", "x\\ny"},
        {"tab\there", "tab\\there"},
        {"bad\xff", "bad\\377"},
        {"c1\xc2\x9b", "c1\\302\\233"},
        {"del\x7f", "del\\177"},
        {"plain \xc3\xa9\\", "plain \xc3\xa9\\"},
    };
    for (const auto& [name, visible] : shown) make_files(tmp / "t", {{name, "content"}});

    RunResult r = run({"-u", "-q", "t"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected;
    for (const auto& [name, visible] : shown) expected.push_back("new t/" + visible + END);
    EXPECT_EQ(sorted(lines_with_ends(r.out)), sorted(expected));

    damage_file(tmp / ("t/" + evil));
    r = run({"-q", "t"});
    EXPECT_EQ(r.status, 1);
    const std::string line = "t/" + shown.at(evil);
    EXPECT_NE(r.out.find(RED + "DMG " + line + END), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);

    // Piped: the bytes as they are.
    r = run_dorvex({"-q", "t"}, RunOptions{.cwd = tmp.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "DMG t/" + evil + END);
    EXPECT_EQ(r.err, "dorvex detected damage in these files:\nt/" + evil +
                         "\nerror: detected 1 file with damage!\n");
}

}  // namespace
}  // namespace dorvex::test
