// The closing summary as a function of the run's totals: every display mode,
// the lists, the log records and the exit status, without a terminal.
#include "cli/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"

namespace dorvex {
namespace {

using Sink = SummaryPiece::Sink;
using Pieces = std::vector<SummaryPiece>;

// A palette whose two foreground colours are plain markers, so that the expected strings show
// exactly where the ok and alert colours are switched on; every other field keeps its default.
Palette colours() {
    Palette p;
    p.CLI_OK_FG = "<ok>";
    p.CLI_ALERT_FG = "<alert>";
    return p;
}
const Palette COLOURS = colours();

// Summarizes with the marker palette and, unless a time is given, 7.9 seconds elapsed.
Summary run(const Totals& t, Progress mode, bool update, double elapsed = 7.9) {
    return summarize(t, SummaryStyle{mode, update, COLOURS, elapsed});
}

TEST(Summary, WhatWasDoneInSummaryMode) {
    struct Case {
        Totals totals;
        bool update;
        std::string out;
    };
    // Counts take singular and plural forms, as in 1 directory, 1 file hash and 0 file hashes.
    // With a total of 0 only the heading remains, even though new and updated counts are set. A
    // readonly run lists what would have changed only when a count is non-zero.
    const Case cases[] = {
        {{.num_idx_upd = 2, .num_new = 3, .num_upd = 1, .total = 10},
         true,
         "Processed 10 files.\n- 2 directories were updated\n- 3 file hashes were added\n"
         "- 1 file hash was updated\n"},
        {{.num_idx_upd = 1, .num_new = 1, .num_upd = 0, .total = 1},
         true,
         "Processed 1 file.\n- 1 directory was updated\n- 1 file hash was added\n"
         "- 0 file hashes were updated\n"},
        {{.num_new = 4, .num_upd = 9, .total = 0}, true, "Processed 0 files.\n"},
        {{.num_new = 1, .total = 7},
         false,
         "Processed 7 files in readonly mode.\nNo changes were made (specify -u to update):\n"
         "- 1 file would have been added and\n- 0 files would have been updated.\n"},
        {{.total = 3}, false, "Processed 3 files in readonly mode.\n"},
    };
    for (const Case& c : cases) {
        const Summary s = run(c.totals, Progress::Summary, c.update);
        std::string out;
        // Only standard output is joined and compared here; the log copy of the heading is checked
        // below.
        for (const SummaryPiece& p : s.pieces)
            if (p.sink == Sink::OUT) out += p.text;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(s.status, 0);
        // The second piece logs the first output line at info level, without its newline.
        EXPECT_EQ(s.pieces[1], (SummaryPiece{Sink::LOG_INFO, c.out.substr(0, c.out.find('\n'))}));
    }
}

TEST(Summary, FancyColoursTheLinesAndAddsTheTiming) {
    // 3145728 bytes is 3 MiB. 90061.5 seconds is 86400 + 3600 + 60 + 1 and a half, which shows as
    // "1 day, 1:01:01", and both rates round to 0.00 over so long a run.
    const Totals t{.dmg_list = {"t/a"}, .total = 2, .files_hashed = 2, .bytes_hashed = 3145728};
    const std::string reset(CLI::style::reset);
    // In Fancy mode the heading carries the ok colour, a reset and an erase-to-end-of-line escape.
    // The damage heading, the list and the final error go to standard error, while the alert
    // colour and its reset are separate pieces on standard output.
    EXPECT_EQ(run(t, Progress::Fancy, false, 90061.5).pieces,
              (Pieces{
                  {Sink::OUT, "<ok>Processed 2 files in readonly mode." + reset + "\x1b[0K\n"},
                  {Sink::LOG_INFO, "Processed 2 files in readonly mode."},
                  {Sink::OUT, "- 1 day, 1:01:01 elapsed\n- 0.00 files/second\n- 0.00 MB/second\n"},
                  {Sink::OUT, "<alert>"},
                  {Sink::ERR, "dorvex detected damage in these files:\n"},
                  {Sink::OUT, reset},
                  {Sink::ERR, "t/a\n"},
                  {Sink::LOG_ERROR, "error: detected 1 file with damage!"},
                  {Sink::OUT, "<alert>"},
                  {Sink::ERR, "error: detected 1 file with damage!\n"},
                  {Sink::OUT, reset},
              }));
    // 3 files in 2.0 seconds give 1.50 files/second. 2097152 bytes, which is 2 MiB, give 1.00
    // MB/second, so a MB here is 1048576 bytes.
    EXPECT_EQ(run(Totals{.total = 3, .files_hashed = 3, .bytes_hashed = 2097152}, Progress::Fancy,
                  true, 2.0)
                  .pieces[2]
                  .text,
              "- 0:00:02 elapsed\n- 1.50 files/second\n- 1.00 MB/second\n");
    // No files, no timing lines.
    EXPECT_EQ(run(Totals{}, Progress::Fancy, true).pieces.size(), 2U);
}

TEST(Summary, QuietShowsOnlyTheListsAndTheyDecideTheStatus) {
    // Quiet mode drops the heading and the counts but keeps the damage list and then the error
    // list, each with its log record.
    const Totals t{.dmg_list = {"a", "b"}, .err_list = {"d: gone"}, .num_new = 5, .total = 9};
    EXPECT_EQ(run(t, Progress::Quiet, false).pieces,
              (Pieces{
                  {Sink::ERR, "dorvex detected damage in these files:\n"},
                  {Sink::ERR, "a\n"},
                  {Sink::ERR, "b\n"},
                  {Sink::LOG_ERROR, "error: detected 2 files with damage!"},
                  {Sink::ERR, "error: detected 2 files with damage!\n"},
                  {Sink::LOG_ERROR, "dorvex ran into errors!"},
                  {Sink::ERR, "dorvex ran into errors:\n"},
                  {Sink::ERR, "d: gone\n"},
              }));
    // Any listed damage or error makes the status 1, in Quiet and Plain mode alike and whether or
    // not updating.
    EXPECT_EQ(run(t, Progress::Quiet, false).status, 1);
    EXPECT_EQ(run(Totals{.err_list = {"x: y"}}, Progress::Plain, true).status, 1);
    // With nothing listed, Quiet mode yields no pieces at all.
    EXPECT_TRUE(run(Totals{.num_new = 1, .total = 1}, Progress::Quiet, false).pieces.empty());
}

TEST(Summary, ElapsedTimeDropsTheFraction) {
    // Fractions are dropped, not rounded, and a negative time shows as zero; 7384 seconds is 2
    // hours, 3 minutes and 4 seconds.
    EXPECT_EQ(format_elapsed(7.99), "0:00:07");
    EXPECT_EQ(format_elapsed(3723), "1:02:03");
    EXPECT_EQ(format_elapsed(86400 + 7384), "1 day, 2:03:04");
    EXPECT_EQ(format_elapsed(3 * 86400), "3 days, 0:00:00");
    EXPECT_EQ(format_elapsed(-1), "0:00:00");
}

}  // namespace
}  // namespace dorvex
