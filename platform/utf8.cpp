#include "platform/utf8.h"

#include <cstdint>

namespace dorvex {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t find_invalid_utf8(std::string_view s) {
    return find_invalid(s, next_char);
}

std::size_t count_utf8_chars(std::string_view s) {
    namespace w = byte_words;
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        // A continuation byte has its top bit set and the next one clear;
        // the flags, moved to the low bit of each byte, are summed into the
        // top byte by one multiplication.
        const std::uint64_t x = w::load(s.data() + i);
        const std::uint64_t continuations = ((x & ~(x << 1) & w::HIGHS) >> 7) * w::ONES >> 56;
        count += 8 - static_cast<std::size_t>(continuations);
    }
    for (; i < s.size(); ++i) count += !is_continuation_byte(static_cast<unsigned char>(s[i]));
    return count;
}

}  // namespace dorvex
