#include "platform/utf8.h"

#include <cstdint>

namespace dorvex {

char32_t next_char(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len;
    char32_t c;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return INVALID_CHAR;
    }
    if (i + len > s.size()) {
        ++i;
        return INVALID_CHAR;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (!is_continuation_byte(byte(i + k))) {
            ++i;
            return INVALID_CHAR;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || is_surrogate(c)) {
        ++i;
        return INVALID_CHAR;
    }
    i += len;
    return c;
}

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
