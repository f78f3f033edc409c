// Per-interval sums of a counted quantity (files or bytes): a history of the
// most recently closed intervals and running totals. The constructor throws
// Error for an interval that is not positive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace dorvex {

class RateCalc {
  public:
    // The one monotonic clock of the front end: the result thread's time
    // stamps, the calculators and the summary's elapsed time all read it.
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    static constexpr std::size_t MIN_STAT = 10;

    // Starts the calculator now (reads the clock once).
    RateCalc(Duration interval, long max_stat);
    // Starts the calculator at `now`, so time can be driven exactly.
    RateCalc(Duration interval, long max_stat, TimePoint now);

    void reset() { reset(Clock::now()); }
    void reset(TimePoint now);

    // The sum of the most recently closed interval; 0 until one has closed.
    std::uint64_t last() const { return stats.back(); }

    // Closes every interval that ended before ts, then adds value to the open
    // one. A time stamp exactly at the end of the open interval still
    // belongs to it; one before its start (clock set back) closes nothing.
    void push(TimePoint ts, std::uint64_t value);

    Duration interval;
    std::size_t max_stat;       // at least MIN_STAT
    TimePoint start;            // the time of the last reset
    TimePoint updated;          // start of the open interval
    std::uint64_t total = 0;    // sum of all closed intervals
    std::uint64_t current = 0;  // sum of the open interval so far
    // Sums of the last max_stat closed intervals, oldest first; always
    // exactly max_stat entries.
    std::deque<std::uint64_t> stats;

  private:
    void _close(std::uint64_t closed);
};

// The history length for a terminal of term_width columns: (term_width - 70)
// / 2 cut toward zero, at most MAX_HISTORY so that an absurd COLUMNS cannot
// exhaust memory. RateCalc raises anything below 10 to 10.
constexpr long MAX_HISTORY = 100000;
long history_length(long term_width);

}  // namespace dorvex
