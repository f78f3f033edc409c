/*
 * Turns a run's Totals and a SummaryStyle into ordered output pieces and an exit status. summarize
 * drives a Builder that collects pieces tagged with their sink. Unless progress is Quiet,
 * what_was_done adds the processed count, the timing lines in Fancy mode, and the update or
 * readonly report. Damaged files and internal errors follow on standard error, with their closing
 * lines also logged. format_elapsed and format_rate produce the text of the timing lines.
 */
#include "cli/summary.h"

#include <cstdio>

#include "cli/cli.h"
#include "platform/terminal.h"

namespace dorvex {

namespace {

using Sink = SummaryPiece::Sink;

// "0 files", "1 file", "2 files".
std::string iunit(std::uint64_t n, const std::string& unit) {
    // A bare "s" is added for every count but one, so irregular wordings such as "directory
    // was/directories were" go through iunit2.
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string iunit2(std::uint64_t n, const std::string& one, const std::string& other) {
    return std::to_string(n) + " " + (n == 1 ? one : other);
}

// Rounds to two decimals, and a zero or negative duration gives "0.00" instead of dividing by it;
// for example, 150 files in 60 seconds gives "2.50".
std::string format_rate(double amount, double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds > 0 ? amount / seconds : 0.0);
    return text;
}

// Pieces are kept in the order they are added, and the driver writes them in that order, so the
// call sequence below is the sequence the user sees.
class Builder {
  public:
    explicit Builder(const SummaryStyle& style) : _style(style) {}

    void add(Sink sink, std::string text) { _pieces.push_back({sink, std::move(text)}); }

    // A message on standard output: coloured and closed by reset and erase
    // in Fancy mode, plain otherwise.
    void cprint(const std::string& colour, const std::string& text) {
        if (_fancy())
            add(Sink::OUT,
                colour + text + std::string(CLI::style::reset) + CLI::esc::clear_line() + "\n");
        else
            add(Sink::OUT, text + "\n");
    }

    // In Fancy mode the colour goes to standard output around the text on
    // standard error, so a terminal that shows both shows the line in colour.
    void eprint(const std::string& colour, const std::string& text) {
        if (_fancy()) add(Sink::OUT, colour);
        add(Sink::ERR, text + "\n");
        if (_fancy()) add(Sink::OUT, std::string(CLI::style::reset));
    }

    std::vector<SummaryPiece> take() { return std::move(_pieces); }

  private:
    bool _fancy() const { return _style.progress == Progress::Fancy; }

    const SummaryStyle& _style;
    std::vector<SummaryPiece> _pieces;
};

// A list entry names files: on a terminal it must not drive the terminal.
std::string entry(const std::string& text, const SummaryStyle& style) {
    return style.escape_lists ? visible_name(text) : text;
}

// Each of the three bullets ends in its own line feed, so the block can go to OUT as a single
// piece.
std::string timing_lines(const Totals& t, double seconds) {
    const double files = static_cast<double>(t.files_hashed);
    const double megabytes = static_cast<double>(t.bytes_hashed) / static_cast<double>(MB);
    return "- " + format_elapsed(seconds) + " elapsed\n" + "- " + format_rate(files, seconds) +
           " files/second\n" + "- " + format_rate(megabytes, seconds) + " MB/second\n";
}

void what_was_done(Builder& b, const Totals& t, const SummaryStyle& style) {
    const std::string status_line =
        "Processed " + iunit(t.total, "file") + (style.update ? "" : " in readonly mode") + ".";
    b.cprint(style.palette.CLI_OK_FG, status_line);
    b.add(Sink::LOG_INFO, status_line);
    // Timing appears only in Fancy mode and only when some file was processed, so an empty run
    // prints no rates.
    if (style.progress == Progress::Fancy && t.total > 0)
        b.add(Sink::OUT, timing_lines(t, style.elapsed_seconds));
    // With update on, counts are shown only if some index was written; with it off, the notice
    // appears only when something would have been added or updated; otherwise nothing follows.
    if (style.update && t.num_idx_upd != 0) {
        b.cprint(style.palette.CLI_OK_FG,
                 "- " + iunit2(t.num_idx_upd, "directory was", "directories were") + " updated\n" +
                     "- " + iunit2(t.num_new, "file hash was", "file hashes were") + " added\n" +
                     "- " + iunit2(t.num_upd, "file hash was", "file hashes were") + " updated");
    } else if (!style.update && t.num_new + t.num_upd > 0) {
        b.cprint(style.palette.CLI_ALERT_FG,
                 "No changes were made (specify -u to update):\n- " + iunit(t.num_new, "file") +
                     " would have been added and\n- " + iunit(t.num_upd, "file") +
                     " would have been updated.");
    }
}

}  // namespace

// Zero or negative input counts as 0, and the cast drops the fraction; for example, 200000 seconds
// gives 2 days with 27200 left, printed "2 days, 7:33:20".
std::string format_elapsed(double seconds) {
    long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long days = s / 86400;
    s %= 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 ? " day, " : " days, ") + clock;
}

Summary summarize(const Totals& t, const SummaryStyle& style) {
    Builder b(style);
    // Quiet suppresses only the status report; the damage and error lists below are still
    // produced.
    if (style.progress != Progress::Quiet) what_was_done(b, t, style);
    const std::string& alert = style.palette.CLI_ALERT_FG;
    if (!t.dmg_list.empty()) {
        b.eprint(alert, "dorvex detected damage in these files:");
        for (const std::string& path : t.dmg_list) b.add(Sink::ERR, entry(path, style) + "\n");
        const std::string closing =
            "error: detected " + iunit(t.dmg_list.size(), "file") + " with damage!";
        b.add(Sink::LOG_ERROR, closing);
        b.eprint(alert, closing);
    }
    if (!t.err_list.empty()) {
        // The log line ends in "!", while the terminal header ends in ":" because the entries
        // follow it.
        b.add(Sink::LOG_ERROR, "dorvex ran into errors!");
        b.eprint(alert, "dorvex ran into errors:");
        for (const std::string& text : t.err_list) b.add(Sink::ERR, entry(text, style) + "\n");
    }
    return Summary{b.take(), t.dmg_list.empty() && t.err_list.empty() ? 0 : 1};
}

}  // namespace dorvex
