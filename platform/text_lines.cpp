/*
 * Splits UTF-8 text into lines by decoding one character at a time with next_char and cutting at
 * each line break, and tests characters for white space.
 */
#include "platform/text_lines.h"

#include "platform/utf8.h"

namespace dorvex {

namespace {

bool is_line_break(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = next_char(text, i);
        if (!is_line_break(c)) continue;
        // The slice stops at `at`, where the break began, so a break's bytes are left out; LS at
        // U+2028 drops its three bytes.
        lines.push_back(text.substr(start, at - start));
        if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;  // CR LF is one break
        start = i;
    }
    // Only text after the last break adds a line: "a\n" gives one line and empty text gives none.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case U'\t':
        case 0x1F:
        case U' ':
        case 0xA0:
        case 0x1680:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace dorvex
