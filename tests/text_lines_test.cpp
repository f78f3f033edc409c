/*
 * Tests for splitting text into lines and for the white-space predicate. The first test feeds byte
 * strings through split_lines and compares the resulting lines. The second scans every code point
 * and checks that is_white_space accepts exactly a fixed set.
 */
#include "platform/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvex {
namespace {

using Lines = std::vector<std::string>;

// Copies each view into an owned string so the result can be compared with, and printed next to, a
// plain vector of strings.
Lines lines_of(const std::string& text) {
    Lines out;
    for (std::string_view line : split_lines(text)) out.emplace_back(line);
    return out;
}

TEST(TextLines, Breaks) {
    struct Case {
        std::string text;
        Lines expected;
    };
    // A break that ends the text adds no empty last line: "a\n" gives {"a"}, while "\n" gives
    // {""}. CR LF counts as one break, but LF CR and CR CR LF count as two, so each of those
    // leaves an empty line in between.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\vb\fc\x1c"
         "d\x1d"
         "e\x1e"
         "f",
         {"a", "b", "c", "d", "e", "f"}},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9"
         "d\xe2\x80\xa9",
         {"a", "b", "c", "d"}},
        // not breaks: US, NUL, a lone C2, other characters of the E2 80 block
        {std::string("a\x1f"
                     "b\0c",
                     5),
         {std::string("a\x1f"
                      "b\0c",
                      5)}},
        {"a\xe2\x80\xa7"
         "b\xc2",
         {"a\xe2\x80\xa7"
          "b\xc2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lines_of(c.text), c.expected) << "text \"" << c.text << "\"";
}

TEST(TextLines, WhiteSpaceIsExactlyTheList) {
    std::vector<char32_t> expected = {U'\t', 0x1F, U' ', 0xA0, 0x1680, 0x202F, 0x205F, 0x3000};
    // Appends the whole range 0x2000 to 0x200A.
    for (char32_t c = 0x2000; c <= 0x200A; ++c) expected.push_back(c);
    std::vector<char32_t> found;
    // Every code point up to 0x10FFFF is tried in ascending order, so found is sorted and any
    // extra or missing member shows in the comparison.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_white_space(c)) found.push_back(c);
    }
    // The range was appended after 0x3000, so it is sorted to match the order in which found was
    // filled.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace dorvex
