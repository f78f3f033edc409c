/*
 * Checks the one-line progress display from draw_fancy and draw_plain against exact expected
 * strings. with_history fills RateCalc histories directly, so each test fixes the sparkline bars
 * and rates it expects. ProgressView carries the mode flag, the number shown after RW or RO, the
 * file count, the terminal width and the two RateCalcs. Marker and colourless palettes make the
 * expected text show where colours go and which characters the width cut keeps. The WorkedExample
 * fixture changes CLI::NO_COLOR through CLI::init and restores the saved value after each test.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/palette.h"
#include "cli/rate_calc.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

// Expected at the end of every fancy line, even when the width cut leaves no visible text (widths
// 1, 0 and -3 below).
const std::string TAIL = "\x1b[0K\x1b[0m\r";

// The constructor is sized to the history and its entries are then replaced, so the sparkline and
// the newest rate come only from `history`, oldest first.
RateCalc with_history(std::vector<std::uint64_t> history) {
    RateCalc rc(1s, long(history.size()), RateCalc::TimePoint{});
    rc.stats.assign(history.begin(), history.end());
    return rc;
}

// Every colour a visible marker, so the order of the pieces shows.
Palette marker_palette() {
    Palette p;
    p.CLI_BG = "<BG>";
    p.CLI_SEP = "|";
    p.CLI_SEP_FG = "<SEP>";
    p.CLI_FG1 = "<FG1>";
    p.CLI_FG2 = "<FG2>";
    p.CLI_FG3 = "<FG3>";
    return p;
}

// No colours and "$" as the separator: the output is the visible line as
// cut, then the closing sequences.
Palette visible_palette() {
    Palette p;
    p.CLI_SEP = "$";
    return p;
}

// Draws into a fresh string so the result is one line alone; RedrawIntoTheSameBufferReplacesIt
// covers a buffer that already holds text.
std::string fancy(const ProgressView& view, const Palette& palette) {
    std::string out;
    draw_fancy(out, view, palette);
    return out;
}

class WorkedExample : public ::testing::Test {
  protected:
    // Puts back the NO_COLOR value captured when the fixture was built, so a test that calls
    // no_color does not carry its setting into later tests.
    void TearDown() override { CLI::NO_COLOR = _saved; }
    void no_color(const char* value) { CLI::init(value); }

    // The newest entry, 21, gives the shown 21 files/s; the largest, 28, draws the full bar, and
    // the eight leading zeros draw the lowest one.
    const RateCalc fps = with_history({0, 0, 0, 0, 0, 0, 0, 0, 3, 14, 21, 17, 9, 28, 21});
    // 37200160 divided by MB and cut toward zero shows 35 MB/s, while 40 * MB is the largest entry
    // and takes the full bar.
    const RateCalc bps = with_history(
        {0, 0, 0, 0, 0, 0, 0, 0, 2 * MB, 15 * MB, 30 * MB, 25 * MB, 10 * MB, 40 * MB, 37200160});
    // The visible line is 76 characters, well inside width 100, so nothing is cut.
    const ProgressView view{true, 5, 1234, 100, fps, bps};

  private:
    std::string _saved = CLI::NO_COLOR;
};

TEST_F(WorkedExample, Coloured) {
    // With nullptr, make_palette's escape sequences appear between the pieces.
    no_color(nullptr);
    EXPECT_EQ(fancy(view, make_palette()),
              "\x1b[48;5;240m\x1b[38;5;255m[RW:5]  1234 files \x1b[38;5;235m|\x1b[38;5;228m "
              "▁▁▁▁▁▁▁▁▂▅▆▅▃█▆ 21 files/s    \x1b[38;5;235m|\x1b[38;5;202m ▁▁▁▁▁▁▁▁▁▄▆▅▃█▇ 35 "
              "MB/s\x1b[0K\x1b[0m\r");
}

TEST_F(WorkedExample, WithoutColour) {
    // With "1", even make_palette draws no colours, and only TAIL's sequences remain.
    no_color("1");
    EXPECT_EQ(
        fancy(view, make_palette()),
        "[RW:5]  1234 files | ▁▁▁▁▁▁▁▁▂▅▆▅▃█▆ 21 files/s    | ▁▁▁▁▁▁▁▁▁▄▆▅▃█▇ 35 MB/s" + TAIL);
}

TEST_F(WorkedExample, RedrawIntoTheSameBufferReplacesIt) {
    // The buffer starts with other text, and both draws must give the same line starting at
    // "[RW:5]": draw_fancy replaces the contents rather than appending.
    std::string out = "left over";
    draw_fancy(out, view, visible_palette());
    const std::string first = out;
    draw_fancy(out, view, visible_palette());
    EXPECT_EQ(out, first);
    EXPECT_EQ(first.rfind("[RW:5]", 0), 0u);
}

TEST(ProgressLine, StartOfRun) {
    // Fresh RateCalcs hold ten zeros, which draw as ten lowest bars and rates of 0; false shows
    // RO.
    const RateCalc fps(1s, 10, {}), bps(1s, 10, {});
    EXPECT_EQ(fancy({false, 5, 0, 80, fps, bps}, visible_palette()),
              "[RO:5]     0 files $ ▁▁▁▁▁▁▁▁▁▁ 0 files/s     $ ▁▁▁▁▁▁▁▁▁▁ 0 MB/s" + TAIL);
}

TEST(ProgressLine, CutToTheTerminalWidthInCharacters) {
    const RateCalc fps(1s, 10, {}), bps(1s, 10, {});
    const std::string full =
        "[RO:5]     7 files <SEP>|<FG2> ▁▁▁▁▁▁▁▁▁▁ 0 files/s     <SEP>|<FG3> ▁▁▁▁▁▁▁▁▁▁ 0 MB/s";
    struct Row {
        long width;
        std::string line;
    };
    // The line keeps width - 1 visible characters: width 20 keeps the 19 of "[RO:5]     7 files ",
    // and 21 adds the "|". Markers count as nothing, and a separator's markers come in with its
    // "|". Widths of 1 or less keep only "<BG><FG1>" and TAIL.
    const Row rows[] = {
        {20, "[RO:5]     7 files "},  // the first "$" is cut away: no separator
        {21, "[RO:5]     7 files <SEP>|<FG2>"},
        {25, "[RO:5]     7 files <SEP>|<FG2> ▁▁▁"},  // bars count one character each
        {47, "[RO:5]     7 files <SEP>|<FG2> ▁▁▁▁▁▁▁▁▁▁ 0 files/s     "},
        {48, "[RO:5]     7 files <SEP>|<FG2> ▁▁▁▁▁▁▁▁▁▁ 0 files/s     <SEP>|<FG3>"},
        {66, full},  // 65 characters: nothing cut
        {67, full},
        {1, ""},
        {0, ""},
        {-3, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fancy({false, 5, 7, row.width, fps, bps}, marker_palette()),
                  "<BG><FG1>" + row.line + TAIL)
            << "width " << row.width;
    }
    // Width 65 keeps 64 of the 65 characters, so only the final "s" goes.
    EXPECT_EQ(fancy({false, 5, 7, 65, fps, bps}, marker_palette()),
              "<BG><FG1>" + full.substr(0, full.size() - 1) + TAIL);
}

TEST(ProgressLine, WideNumbersWidenTheLine) {
    // Values wider than their fields push the rest of the line right and are not cut: 1234567 is
    // wider than the five-wide count, and "123456 files/s" is wider than 13.
    const RateCalc bps = with_history({0, 0, 0, 0, 0, 0, 0, 0, 0, 1048575});
    const RateCalc fps = with_history({0, 0, 0, 0, 0, 0, 0, 0, 0, 123456});
    EXPECT_EQ(fancy({true, 12, 1234567, 200, fps, bps}, visible_palette()),
              "[RW:12] 1234567 files $ ▁▁▁▁▁▁▁▁▁█ 123456 files/s $ ▁▁▁▁▁▁▁▁▁█ 0 MB/s" + TAIL);
    // "99999 files/s" fills the field of 13 exactly.
    const RateCalc exact = with_history({0, 0, 0, 0, 0, 0, 0, 0, 0, 99999});
    EXPECT_EQ(fancy({true, 1, 123456, 200, exact, bps}, visible_palette()),
              "[RW:1] 123456 files $ ▁▁▁▁▁▁▁▁▁█ 99999 files/s $ ▁▁▁▁▁▁▁▁▁█ 0 MB/s" + TAIL);
}

TEST(ProgressLine, BytesRateInWholeMegabytes) {
    const RateCalc fps(1s, 10, {});
    struct Row {
        std::uint64_t bytes;
        std::string rate;
    };
    // The rate is the newest entry divided by MB in whole numbers: MB - 1 shows 0, and 5000 * MB *
    // 1024 shows 5120000 with no change of unit.
    const Row rows[] = {
        {37200160, " 35 MB/s"},
        {MB, " 1 MB/s"},
        {MB - 1, " 0 MB/s"},
        {5000 * MB * 1024, " 5120000 MB/s"},
    };
    for (const Row& row : rows) {
        const RateCalc bps = with_history({0, 0, 0, 0, 0, 0, 0, 0, 0, row.bytes});
        const std::string out = fancy({false, 5, 0, 200, fps, bps}, visible_palette());
        // Only the end of the line is compared: the rate, then TAIL.
        EXPECT_EQ(out.substr(out.size() - row.rate.size() - TAIL.size()), row.rate + TAIL);
    }
}

TEST(ProgressLine, Plain) {
    std::string out = "previous";
    // draw_plain replaces the buffer with the decimal count and a carriage return; the largest
    // uint64 value appears in full.
    draw_plain(out, 57);
    EXPECT_EQ(out, "57\r");
    draw_plain(out, 0);
    EXPECT_EQ(out, "0\r");
    draw_plain(out, 18446744073709551615u);
    EXPECT_EQ(out, "18446744073709551615\r");
}

}  // namespace
}  // namespace dorvex
