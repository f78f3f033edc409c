/*
 * Reads and writes WTF-8 on top of the UTF-8 helpers. A lone surrogate is taken in its three-byte
 * form. A high surrogate followed by a low one is refused when reading, and merged into one
 * four-byte character when appending.
 */
#include "platform/wtf8.h"

#include "platform/utf8.h"

namespace dorvex {

namespace {

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The surrogate encoded at s[i] in three-byte form, or 0.
char32_t surrogate_at(std::string_view s, std::size_t i) {
    // Zero means "no surrogate" here, because zero is never in the surrogate range.
    if (i + 3 > s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || !is_continuation_byte(b2)) return 0;
    // For ED A0 80: (0xA0 & 0x3F) << 6 is 0x800, which gives 0xD800.
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

}  // namespace

char32_t next_wtf8_char(std::string_view s, std::size_t& i) {
    const char32_t sur = surrogate_at(s, i);
    if (sur == 0) return next_char(s, i);
    // A pair spelt as two surrogates is not WTF-8: it must be one character.
    if (is_high_surrogate(sur) && is_low_surrogate(surrogate_at(s, i + 3))) {
        ++i;
        return INVALID_CHAR;
    }
    i += 3;
    return sur;
}

std::size_t find_invalid_wtf8(std::string_view s) {
    return find_invalid(s, next_wtf8_char);
}

void append_wtf8(std::string& out, char32_t c) {
    if (is_low_surrogate(c) && out.size() >= 3) {
        const char32_t high = surrogate_at(out, out.size() - 3);
        if (is_high_surrogate(high)) {
            out.resize(out.size() - 3);
            // For high 0xD83D and low 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
            // append_utf8 writes in four bytes.
            c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
        }
    }
    append_utf8(out, c);
}

}  // namespace dorvex
