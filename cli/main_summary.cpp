// The summary of Main: what was done, the damage and error lists on standard
// error, the closing log records and the exit status.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/main.h"
#include "cli/progress.h"

namespace dorvex {

namespace {

// "0 files", "1 file", "2 files".
std::string iunit(std::uint64_t n, const std::string& unit) {
    // Adds "s" for every count except 1, so it only suits units with a regular plural.
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// For irregular phrases: iunit2(1, "directory was", "directories were") gives "1 directory was",
// while 3 gives "3 directories were".
std::string iunit2(std::uint64_t n, const std::string& one, const std::string& other) {
    return std::to_string(n) + " " + (n == 1 ? one : other);
}

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// "0:00:07", "1 day, 2:03:04": the fraction of a second is dropped.
std::string format_elapsed(double seconds) {
    // Negative time shows as zero. Worked: 93784.6 truncates to 93784; days = 1, leaving 7384,
    // which is 2 hours, 3 minutes and 4 seconds, so the result is "1 day, 2:03:04".
    long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long days = s / 86400;
    s %= 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 ? " day, " : " days, ") + clock;
}

std::string format_rate(double amount, double seconds) {
    char text[64];
    // A zero or negative duration yields "0.00" instead of dividing by it; 250 files over 8
    // seconds gives "31.25".
    std::snprintf(text, sizeof text, "%.2f", seconds > 0 ? amount / seconds : 0.0);
    return text;
}

}  // namespace

void Main::_cprint(const std::string& colour, const std::string& text) {
    // Fancy wraps the text in the colour and a reset; the other modes write the bare text and a
    // newline.
    if (progress == Progress::Fancy)
        CLI::printline(colour, text, CLI::style::reset);
    else
        CLI::write(text, "\n");
}

// In Fancy mode the colour goes to standard output around the text on
// standard error, so a terminal that shows both shows the line in colour.
void Main::_eprint(const std::string& colour, const std::string& text) {
    if (progress == Progress::Fancy) CLI::write(colour);
    write_stderr(text + "\n");
    if (progress == Progress::Fancy) CLI::write(CLI::style::reset);
}

void Main::_print_timing() {
    const double seconds =
        std::chrono::duration<double>(RateCalc::Clock::now() - fps.start).count();
    // Each calculator's total holds only closed intervals, so the still-open current sum is added
    // to count everything pushed so far.
    const double files = static_cast<double>(fps.total + fps.current);
    // Bytes are divided by MB before the rate: 3145728 bytes over 2 seconds shows "1.50"
    // MB/second.
    const double megabytes = static_cast<double>(bps.total + bps.current) / static_cast<double>(MB);
    CLI::write("- ", format_elapsed(seconds), " elapsed\n", "- ", format_rate(files, seconds),
               " files/second\n", "- ", format_rate(megabytes, seconds), " MB/second\n");
}

int Main::print_result(const Context& context) {
    // Quiet drops the processed report and its log record, but the damage and error lists below
    // are still written and logged.
    if (progress != Progress::Quiet) {
        const std::string status_line =
            "Processed " + iunit(total, "file") + (context.update ? "" : " in readonly mode") + ".";
        _cprint(palette.CLI_OK_FG, status_line);
        log.log(INFO, status_line);
        // Timing appears only in Fancy mode and only once at least one file was processed.
        if (progress == Progress::Fancy && total > 0) _print_timing();
        // In update mode the breakdown needs a rewritten directory index; in readonly mode the
        // notice appears when any file would have been added or updated.
        if (context.update && num_idx_upd != 0) {
            _cprint(palette.CLI_OK_FG,
                    "- " + iunit2(num_idx_upd, "directory was", "directories were") + " updated\n" +
                        "- " + iunit2(num_new, "file hash was", "file hashes were") + " added\n" +
                        "- " + iunit2(num_upd, "file hash was", "file hashes were") + " updated");
        } else if (!context.update && num_new + num_upd > 0) {
            _cprint(palette.CLI_ALERT_FG, "No changes were made (specify -u to update):\n- " +
                                              iunit(num_new, "file") +
                                              " would have been added and\n- " +
                                              iunit(num_upd, "file") + " would have been updated.");
        }
    }
    if (!dmg_list.empty()) {
        _eprint(palette.CLI_ALERT_FG, "dorvex detected damage in these files:");
        // Damaged paths go to standard error uncoloured, one per line, between the coloured
        // heading and the closing line.
        for (const std::string& path : dmg_list) write_stderr(path + "\n");
        const std::string closing =
            "error: detected " + iunit(dmg_list.size(), "file") + " with damage!";
        log.log(ERROR, closing);
        _eprint(palette.CLI_ALERT_FG, closing);
    }
    if (!err_list.empty()) {
        log.log(ERROR, "dorvex ran into errors!");
        _eprint(palette.CLI_ALERT_FG, "dorvex ran into errors:");
        for (const std::string& entry : err_list) write_stderr(entry + "\n");
    }
    // Damage or internal errors make the status 1; new or updated files alone leave it 0.
    return dmg_list.empty() && err_list.empty() ? 0 : 1;
}

}  // namespace dorvex
