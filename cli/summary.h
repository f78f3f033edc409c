// The closing summary as a function of the run's Totals: the pieces to write
// to standard output, standard error and the log, in order, and the exit
// status. Pure, so every line can be checked without a terminal; the driver
// writes the pieces. Throws nothing beyond std::bad_alloc.
#pragma once

#include <string>
#include <vector>

#include "cli/palette.h"
#include "cli/progress.h"
#include "cli/totals.h"

namespace dorvex {

struct SummaryPiece {
    enum class Sink { OUT, ERR, LOG_INFO, LOG_ERROR };
    Sink sink;
    std::string text;  // written as it stands: OUT and ERR pieces carry their own "\n"

    bool operator==(const SummaryPiece&) const = default;
};

struct SummaryStyle {
    Progress progress;
    bool update;                // the run wrote indexes
    const Palette& palette;     // colours for Fancy mode
    double elapsed_seconds;     // since the run's clock started
    bool escape_lists = false;  // standard error is a terminal (see visible_name)
};

struct Summary {
    std::vector<SummaryPiece> pieces;
    int status = 0;  // 1 when damage or internal errors were found
};

Summary summarize(const Totals& totals, const SummaryStyle& style);

// "0:00:07", "1 day, 2:03:04": the fraction of a second is dropped.
std::string format_elapsed(double seconds);

}  // namespace dorvex
