// Draws a series of numbers as a small bar chart of text: one character per
// number, eight bar heights per text row. Pure; throws Error when fewer than
// one row is asked for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dorvex {

// U+2581 LOWER ONE EIGHTH BLOCK to U+2588 FULL BLOCK, lowest first. In UTF-8
// they are E2 96 81 to E2 96 88.
inline constexpr std::string_view spark_chars[8] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
// The number of levels one text row can show.
inline constexpr int row_res = 8;

namespace detail {

void check_rows(int rows);

// Round to nearest, an exact half going to the even neighbour (2.5 -> 2,
// 3.5 -> 4), whatever rounding mode the floating-point unit is in, and
// without a library call: the progress line rounds every history entry on
// every redraw.
inline double round_half_even(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;  // 2^52 and up are whole; NaN stays
    double below = static_cast<double>(static_cast<long long>(x));
    if (below > x) below -= 1;
    const double diff = x - below;  // exact below 2^52
    if (diff > 0.5) return below + 1;
    if (diff < 0.5) return below;
    return (static_cast<long long>(below) & 1) ? below + 1 : below;
}

template <typename T>
bool finite(const T& n) {
    if constexpr (std::is_integral_v<T>) {
        return true;
    } else {
        return std::isfinite(static_cast<double>(n));
    }
}

// The level of one element: NaN for a non-finite element, or for a scale so
// extreme (a range that overflows) that the arithmetic has no answer.
template <typename T>
double spark_level(const T& element, double minimum, double maximum, double coefficient) {
    if (!finite(element)) return NAN;
    const double n = static_cast<double>(element);
    const double clamped = std::min(std::max(n, minimum), maximum);
    return round_half_even((clamped - minimum) * coefficient);
}

// Writes the character of `level` in text row `row` (0 is the bottom row).
inline char* put_cell(char* p, double level, int row) {
    const double row_min = row_res * row;
    if (std::isnan(level) || level < row_min) {
        *p++ = ' ';
        return p;
    }
    const int index = level > row_min + row_res - 1 ? row_res - 1 : int(level - row_min);
    *p++ = '\xE2';
    *p++ = '\x96';
    *p++ = static_cast<char>(0x81 + index);
    return p;
}

// One line in which finite elements give `mark` and the others a blank.
template <typename Range>
void append_marks(std::string& out, const Range& series, std::string_view mark) {
    for (const auto& element : series) {
        if (finite(element)) {
            out.append(mark);
        } else {
            out.push_back(' ');
        }
    }
}

}  // namespace detail

// Appends the chart of `series` to out: its rows from top to bottom joined by
// "\n", no line feed after the last. Absent bounds come from the finite
// elements; non-finite elements are drawn as blanks.
template <typename Range>
void sparkify_into(std::string& out, const Range& series, std::optional<double> minimum = {},
                   std::optional<double> maximum = {}, int rows = 1) {
    detail::check_rows(rows);
    std::size_t count = 0;
    bool any_finite = false;
    double lo = 0, hi = 0;
    for (const auto& element : series) {
        ++count;
        if (!detail::finite(element)) continue;
        const double n = static_cast<double>(element);
        if (!any_finite || n < lo) lo = n;
        if (!any_finite || n > hi) hi = n;
        any_finite = true;
    }
    if (!any_finite) return detail::append_marks(out, series, " ");
    lo = minimum.value_or(lo);
    hi = maximum.value_or(hi);
    const double data_range = hi - lo;
    if (data_range == 0) return detail::append_marks(out, series, spark_chars[0]);

    const double coefficient = (row_res * rows - 1) / data_range;
    const std::size_t start = out.size();
    out.resize(start + count * 3 * rows + rows);
    char* p = out.data() + start;
    if (rows == 1) {
        // The progress line's case: each level is drawn as it is computed.
        for (const auto& element : series) {
            p = detail::put_cell(p, detail::spark_level(element, lo, hi, coefficient), 0);
        }
    } else {
        std::vector<double> levels;
        levels.reserve(count);
        for (const auto& element : series) {
            levels.push_back(detail::spark_level(element, lo, hi, coefficient));
        }
        for (int row = rows - 1; row >= 0; --row) {
            for (double level : levels) p = detail::put_cell(p, level, row);
            if (row > 0) *p++ = '\n';
        }
    }
    out.resize(std::size_t(p - out.data()));
}

template <typename Range>
std::string sparkify(const Range& series, std::optional<double> minimum = {},
                     std::optional<double> maximum = {}, int rows = 1) {
    std::string out;
    sparkify_into(out, series, minimum, maximum, rows);
    return out;
}

inline std::string sparkify(std::initializer_list<double> series,
                            std::optional<double> minimum = {}, std::optional<double> maximum = {},
                            int rows = 1) {
    return sparkify<std::initializer_list<double>>(series, minimum, maximum, rows);
}

}  // namespace dorvex
