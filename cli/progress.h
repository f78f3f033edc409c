// The live progress display: the bytes of one drawing of the Fancy line and
// of the Plain running count. Pure: the caller writes the result with one
// CLI::write. Throws nothing beyond std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

#include "cli/palette.h"
#include "cli/rate_calc.h"

namespace dorvex {

// The display mode, chosen once at start-up: what the front end draws
// beside the status lines.
enum class Progress { Quiet, Summary, Plain, Fancy };

// Bytes in one "MB" of the progress line and the summary.
constexpr std::uint64_t MB = 1048576;

// What one Fancy drawing shows.
struct ProgressView {
    bool update;  // the run may write indexes: "RW", else "RO"
    long num_workers;
    std::uint64_t total;  // files counted so far
    long term_width;      // the visible line is cut to term_width - 1 characters
    const RateCalc& fps;  // files per interval
    const RateCalc& bps;  // bytes per interval
};

// Replaces out with one Fancy drawing: CLI_BG, CLI_FG1, the visible line cut
// to the terminal with its two "$" turned into coloured separators, the
// clear-line sequence, the reset and "\r". Reusing out keeps redraws free of
// allocations once its capacity has grown.
void draw_fancy(std::string& out, const ProgressView& view, const Palette& palette);

// Replaces out with the Plain running count: total in decimal and "\r".
void draw_plain(std::string& out, std::uint64_t total);

}  // namespace dorvex
