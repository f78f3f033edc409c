#include "cli/rate_calc.h"

#include <algorithm>

#include "platform/error.h"

namespace dorvex {

RateCalc::RateCalc(Duration interval, long max_stat) : RateCalc(interval, max_stat, Clock::now()) {}

RateCalc::RateCalc(Duration interval_, long max_stat_, TimePoint now)
    : interval(interval_),
      max_stat(std::max<std::size_t>(max_stat_ > 0 ? std::size_t(max_stat_) : 0, MIN_STAT)) {
    if (interval <= Duration::zero()) throw Error("rate interval must be positive");
    reset(now);
}

void RateCalc::reset(TimePoint now) {
    start = now;
    updated = now;
    total = 0;
    current = 0;
    stats.assign(max_stat, 0);
}

void RateCalc::_close(std::uint64_t closed) {
    stats.pop_front();
    stats.push_back(closed);
}

void RateCalc::push(TimePoint ts, std::uint64_t value) {
    if (updated + interval < ts) {
        // The intervals that close are the n >= 1 with updated + n * interval
        // < ts. Closing them in one step gives what closing them one by one
        // would: the gathered sum first, then zeros, and a pause of hours
        // costs no more than one of a second.
        const auto closing = static_cast<std::uint64_t>((ts - updated - Duration(1)) / interval);
        if (closing > max_stat) {
            std::fill(stats.begin(), stats.end(), 0);
        } else {
            _close(current);
            for (std::uint64_t i = 1; i < closing; ++i) _close(0);
        }
        total += current;
        current = 0;
        updated += interval * static_cast<Duration::rep>(closing);
    }
    current += value;
}

long history_length(long term_width) {
    return std::min((term_width - 70) / 2, MAX_HISTORY);
}

}  // namespace dorvex
