// What a run found, as the result thread counted it: the plain record that
// the reporter hands to the driver once the result thread has ended, and
// from which the summary is made. Throws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/rate_calc.h"

namespace dorvex {

struct Totals {
    std::vector<std::string> dmg_list = {};  // paths of damaged files, in arrival order
    std::vector<std::string> err_list = {};  // "P: message" of every internal error
    std::uint64_t num_idx_upd = 0;           // index files written
    std::uint64_t num_new = 0;
    std::uint64_t num_upd = 0;
    std::uint64_t total = 0;         // files counted as processed
    std::uint64_t files_hashed = 0;  // files the rate calculator saw
    std::uint64_t bytes_hashed = 0;  // bytes the rate calculator saw
    RateCalc::TimePoint start = {};  // when the run's clock started
};

}  // namespace dorvex
