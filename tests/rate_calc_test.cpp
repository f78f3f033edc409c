/*
 * Tests RateCalc, which sums pushed values into fixed intervals counted from its start time and
 * keeps the sums of the last max_stat closed intervals, oldest first, in stats. push first closes
 * every interval whose end lies strictly before the pushed time. Each closed sum shifts into stats
 * and adds to total. The value then joins current, the open interval. StepByStep applies this rule
 * one interval at a time, and a seeded random run checks push against it. The other tests trace
 * the rule by hand and cover reset, the clock, refused intervals and history_length.
 */
#include "cli/rate_calc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/error.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;
using TimePoint = RateCalc::TimePoint;
using Stats = std::vector<std::uint64_t>;

const TimePoint T0 = TimePoint{} + 1000s;

// Copies the history into a vector so that it compares with Stats whatever container RateCalc
// keeps it in.
Stats stats_of(const RateCalc& rc) {
    return Stats(rc.stats.begin(), rc.stats.end());
}

// Ten-entry history whose newest entries are `newest`, the rest zeros.
Stats history(Stats newest, std::size_t length = 10) {
    // The zeros come first, so `newest` lands at the back, where last() reads; `newest` must not
    // be longer than `length`.
    Stats s(length - newest.size(), 0);
    s.insert(s.end(), newest.begin(), newest.end());
    return s;
}

// The closing rule applied one interval at a time, as the reference for the
// one-step computation of RateCalc::push.
struct StepByStep {
    std::chrono::nanoseconds interval;
    std::size_t max_stat;
    TimePoint updated;
    std::uint64_t total = 0, current = 0;
    Stats stats;

    void push(TimePoint ts, std::uint64_t value) {
        // Strict <: a push at exactly updated + interval leaves that interval open.
        while (updated + interval < ts) {
            // Appending and then erasing the front keeps stats at its length, with the oldest sum
            // dropped.
            stats.push_back(current);
            stats.erase(stats.begin());
            // total counts closed intervals only; the open one stays in current until it closes.
            total += current;
            current = 0;
            // updated advances by whole intervals, so boundaries stay at start + k * interval.
            updated += interval;
        }
        current += value;
    }
};

TEST(RateCalc, StartsEmpty) {
    // A new RateCalc holds max_stat zeros, with start and updated both at the given time.
    RateCalc rc(1s, 15, T0);
    EXPECT_EQ(rc.max_stat, 15u);
    EXPECT_EQ(stats_of(rc), Stats(15, 0));
    EXPECT_EQ(rc.last(), 0u);
    EXPECT_EQ(rc.start, T0);
    EXPECT_EQ(rc.updated, T0);
    EXPECT_EQ(rc.total, 0u);
    EXPECT_EQ(rc.current, 0u);
}

TEST(RateCalc, HistoryHasAtLeastTenEntries) {
    // Requests under ten, including zero and negative ones, are raised to ten, while 11 is kept.
    for (long asked : {-5L, 0L, 3L, 10L}) {
        RateCalc rc(1s, asked, T0);
        EXPECT_EQ(rc.max_stat, 10u) << asked;
        EXPECT_EQ(rc.stats.size(), 10u) << asked;
    }
    EXPECT_EQ(RateCalc(1s, 11, T0).stats.size(), 11u);
}

TEST(RateCalc, ExampleTable) {
    struct Row {
        std::chrono::milliseconds at;
        std::uint64_t value;
        Stats stats;
        std::uint64_t total, current;
    };
    // Trace from T0: 5 at 300 ms opens current, and 2 at exactly 1 s joins it to make 7. Then 4 at
    // 1.2 s closes [0, 1 s) with 7. Finally 1 at 4.5 s closes the intervals ending at 2, 3 and 4 s
    // with 4, 0 and 0, so total is 7 + 4 = 11.
    const Row rows[] = {
        {300ms, 5, history({}), 0, 5},
        {1000ms, 2, history({}), 0, 7},  // exactly at the interval's end: still open
        {1200ms, 4, history({7}), 7, 4},
        {4500ms, 1, history({7, 4, 0, 0}), 11, 1},
    };
    RateCalc rc(1s, 10, T0);
    for (const Row& row : rows) {
        rc.push(T0 + row.at, row.value);
        EXPECT_EQ(stats_of(rc), row.stats) << row.at.count();
        EXPECT_EQ(rc.total, row.total) << row.at.count();
        EXPECT_EQ(rc.current, row.current) << row.at.count();
        EXPECT_EQ(rc.last(), row.stats.back()) << row.at.count();
    }
    // updated sits on the last closed boundary, 4 s, not on the pushed time of 4.5 s.
    EXPECT_EQ(rc.updated, T0 + 4s);
    EXPECT_EQ(rc.start, T0);
}

TEST(RateCalc, ZeroValueStillClosesIntervals) {
    RateCalc rc(1s, 10, T0);
    rc.push(T0 + 500ms, 9);
    // A push of 0 at 2.5 s still closes the intervals ending at 1 s (9) and 2 s (0).
    rc.push(T0 + 2500ms, 0);
    EXPECT_EQ(stats_of(rc), history({9, 0}));
    EXPECT_EQ(rc.total, 9u);
    EXPECT_EQ(rc.current, 0u);
    EXPECT_EQ(rc.updated, T0 + 2s);
}

TEST(RateCalc, ClockSetBackClosesNothing) {
    RateCalc rc(1s, 10, T0);
    rc.push(T0 + 1500ms, 3);
    // A time before updated closes nothing; its value joins the open interval, so 3 + 4 = 7.
    rc.push(T0 - 5s, 4);
    EXPECT_EQ(stats_of(rc), history({0}));
    EXPECT_EQ(rc.current, 7u);
    EXPECT_EQ(rc.updated, T0 + 1s);
}

TEST(RateCalc, PauseOfExactlyMaxStatIntervalsKeepsTheGatheredSumOldest) {
    RateCalc rc(1s, 10, T0);
    rc.push(T0 + 100ms, 6);
    rc.push(T0 + 10s + 1ns, 2);  // closes the intervals ending at 1 s .. 10 s
    // Ten closed intervals fill the ten entries exactly: 6 first, then nine zeros, so 6 is the
    // oldest entry kept.
    EXPECT_EQ(stats_of(rc), (Stats{6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rc.updated, T0 + 10s);
    EXPECT_EQ(rc.total, 6u);
    EXPECT_EQ(rc.current, 2u);
}

TEST(RateCalc, LongPauseLeavesZerosAndKeepsTheTotal) {
    RateCalc rc(1s, 10, T0);
    rc.push(T0 + 1500ms, 4);
    rc.push(T0 + 2500ms, 3);     // stats ..., 0, 4
    rc.push(T0 + 13s + 1ns, 1);  // eleven intervals close: 3, then ten zeros
    // The zeros push the 4 out of the history, but it stays in total: 4 + 3 = 7.
    EXPECT_EQ(stats_of(rc), Stats(10, 0));
    EXPECT_EQ(rc.total, 7u);
    EXPECT_EQ(rc.updated, T0 + 13s);

    // Years without a push are one step, not billions.
    const auto later = T0 + 13s + std::chrono::hours(24 * 365 * 30) + 250ms;
    // This push closes the interval holding 1 into total (8) and adds another zero to the history.
    // updated lands on the boundary 250 ms before `later`.
    rc.push(later, 8);
    EXPECT_EQ(stats_of(rc), Stats(10, 0));
    EXPECT_EQ(rc.total, 8u);
    EXPECT_EQ(rc.current, 8u);
    EXPECT_EQ(rc.updated, later - 250ms);
}

TEST(RateCalc, IntervalsAreAlignedToTheStart) {
    // The start is 3 ms after T0, so boundaries fall at T0 + 253 ms, 503 ms and so on, counted
    // from the start and not from T0.
    RateCalc rc(250ms, 10, T0 + 3ms);
    rc.push(T0 + 253ms, 1);  // exactly start + interval: still open
    rc.push(T0 + 254ms, 1);
    EXPECT_EQ(stats_of(rc), history({1}));
    EXPECT_EQ(rc.updated, T0 + 253ms);
}

TEST(RateCalc, MatchesTheStepByStepRule) {
    // With a fixed seed every run draws the same pushes, so a failure repeats.
    std::mt19937_64 random(42);
    for (int run = 0; run < 50; ++run) {
        const auto interval = std::chrono::milliseconds(1 + random() % 1000);
        // History lengths run from 10 to 14, all at or above the minimum, so RateCalc keeps
        // exactly max_stat entries, like the reference.
        const std::size_t max_stat = 10 + random() % 5;
        RateCalc rc(interval, long(max_stat), T0);
        StepByStep ref{interval, max_stat, T0, 0, 0, Stats(max_stat, 0)};
        TimePoint now = T0;
        for (int i = 0; i < 200; ++i) {
            // Mostly small steps, sometimes a pause longer than the history,
            // sometimes a step back.
            const std::uint64_t kind = random() % 10;
            // One push in ten may move up to 20 intervals, more than the longest history of 14.
            // The others move less than two intervals.
            const std::chrono::nanoseconds span = interval * (kind == 0 ? 20 : 2);
            const auto step = std::chrono::nanoseconds(random() % span.count());
            // kind 1 steps back by a quarter of the step, where a push may only add to current.
            now = kind == 1 ? now - step / 4 : now + step;
            if (random() % 4 == 0)
                now = ref.updated + interval * long(random() % 3);  // on a boundary
            // A third of the values are zero, and the rest range below 2^40, so the sums need 64
            // bits.
            const std::uint64_t value = random() % 3 == 0 ? 0 : random() % (1ull << 40);
            rc.push(now, value);
            ref.push(now, value);
            ASSERT_EQ(stats_of(rc), ref.stats) << "run " << run << " push " << i;
            ASSERT_EQ(rc.updated, ref.updated);
            ASSERT_EQ(rc.total, ref.total);
            ASSERT_EQ(rc.current, ref.current);
        }
    }
}

TEST(RateCalc, SumsPassThirtyTwoBits) {
    RateCalc rc(1s, 10, T0);
    // Two pushes of 3e9 in one interval sum to 6e9, past 2^32, which last() and total must both
    // hold in full.
    rc.push(T0 + 100ms, 3'000'000'000);
    rc.push(T0 + 200ms, 3'000'000'000);
    rc.push(T0 + 1100ms, 0);
    EXPECT_EQ(rc.last(), 6'000'000'000u);
    EXPECT_EQ(rc.total, 6'000'000'000u);
}

TEST(RateCalc, ResetStartsOver) {
    RateCalc rc(1s, 10, T0);
    rc.push(T0 + 1500ms, 4);
    rc.push(T0 + 2500ms, 4);
    // reset discards the history, total and current, and moves both start and updated to the given
    // time.
    rc.reset(T0 + 5s);
    EXPECT_EQ(stats_of(rc), Stats(10, 0));
    EXPECT_EQ(rc.start, T0 + 5s);
    EXPECT_EQ(rc.updated, T0 + 5s);
    EXPECT_EQ(rc.total + rc.current, 0u);
}

TEST(RateCalc, ReadsTheClockWhenNoStartIsGiven) {
    const auto before = RateCalc::Clock::now();
    // Without a start time the constructor reads Clock::now(), so start lies between the two
    // readings.
    RateCalc rc(1s, 10);
    EXPECT_LE(before, rc.start);
    EXPECT_LE(rc.start, RateCalc::Clock::now());
}

TEST(RateCalc, RefusesAnIntervalThatIsNotPositive) {
    // A zero or negative interval makes the constructor throw Error.
    EXPECT_THROW(RateCalc(0s, 10, T0), Error);
    EXPECT_THROW(RateCalc(-1s, 10, T0), Error);
}

TEST(RateCalc, HistoryLengthFromTerminalWidth) {
    struct Row {
        long width, length, max_stat;
    };
    // The lengths fit (width - 70) / 2 in integer division: 92 gives 11, and 1 gives -69 / 2 =
    // -34. The constructor raises lengths under ten to ten, and the largest width is capped at
    // MAX_HISTORY.
    const Row rows[] = {
        {80, 5, 10},   {91, 10, 10},  {92, 11, 11},
        {100, 15, 15}, {120, 25, 25}, {200, 65, 65},
        {71, 0, 10},   {69, 0, 10},  // -1 / 2 cuts toward zero
        {20, -25, 10}, {1, -34, 10},  {2147483647, MAX_HISTORY, MAX_HISTORY},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(history_length(row.width), row.length) << row.width;
        EXPECT_EQ(RateCalc(1s, history_length(row.width), T0).stats.size(),
                  std::size_t(row.max_stat))
            << row.width;
    }
}

}  // namespace
}  // namespace dorvex
