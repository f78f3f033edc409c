#include "cli/sparklines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace dorvex {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(Sparkify, Examples) {
    struct Row {
        std::vector<double> series;
        std::optional<double> minimum, maximum;
        int rows;
        std::string expected;
    };
    const Row rows[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, 1, "▁▂▃▄▅▆▇█"},
        {{0, 5, 14}, {}, {}, 1, "▁▃█"},  // 2.5 rounds to 2, not 3
        {{0, 1, 2}, {}, {}, 1, "▁▅█"},   // 3.5 rounds to 4
        {{3, 3, 3}, {}, {}, 1, "▁▁▁"},
        {{}, {}, {}, 1, ""},
        {{NaN, 1, 2}, {}, {}, 1, " ▁█"},
        {{NaN, INF}, {}, {}, 1, "  "},
        {{2, 2, NaN}, {}, {}, 1, "▁▁ "},
        {{-3, 7, 30}, 0.0, 14.0, 1, "▁▅█"},
        {{0, 5, 10, 15}, {}, {}, 2, "  ▃█\n▁▆██"},
        // The early results stay one line however many rows are asked for.
        {{3, 3, 3}, {}, {}, 2, "▁▁▁"},
        {{NaN, -INF}, {}, {}, 3, "  "},
        {{}, {}, {}, 2, ""},
        // Three rows, levels 0 to 23.
        {{0, 4, 8, 12, 16, 20, 23}, {}, {}, 3, "    ▁▅█\n  ▁▅███\n▁▅█████"},
        // Bounds narrower than the data clamp the outliers.
        {{-100, 5, 1e9}, 0.0, 10.0, 1, "▁▅█"},
        // A bound alone: the other comes from the data.
        {{2, 3, 4}, 0.0, {}, 1, "▅▆█"},
        {{-INF, 0, 7, INF}, {}, {}, 1, " ▁█ "},
        {{1e-300, 2e-300}, {}, {}, 1, "▁█"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sparkify(row.series, row.minimum, row.maximum, row.rows), row.expected)
            << "series of " << row.series.size() << ", rows " << row.rows << ", expected "
            << row.expected;
    }
}

TEST(Sparkify, TakesAnyNumericSeries) {
    // The progress line draws rate histories: at least ten whole numbers.
    std::deque<std::uint64_t> history(10, 0);
    EXPECT_EQ(sparkify(history), "▁▁▁▁▁▁▁▁▁▁");
    history.back() = 28;
    history[8] = 7;
    EXPECT_EQ(sparkify(history), "▁▁▁▁▁▁▁▁▃█");
    EXPECT_EQ(sparkify(std::vector<int>{-7, 0}), "▁█");
    EXPECT_EQ(sparkify({0.0, 7.0}), "▁█");
}

TEST(Sparkify, IntoAppends) {
    std::string out = "x ";
    sparkify_into(out, std::vector<double>{0, 1});
    EXPECT_EQ(out, "x ▁█");
}

TEST(Sparkify, OneCharacterPerElementEvenWhenTheScaleOverflows) {
    // max - min overflows to infinity; the elements still get a character
    // each instead of undefined arithmetic.
    const std::string out = sparkify(std::vector<double>{-1e308, 0, 1e308});
    std::size_t chars = 0;
    for (unsigned char c : out) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 3u);
}

TEST(Sparkify, RefusesFewerThanOneRow) {
    EXPECT_THROW(sparkify({1.0, 2.0}, std::nullopt, std::nullopt, 0), Error);
}

}  // namespace
}  // namespace dorvex
