// Strict UTF-8 (RFC 3629: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, no cut-off sequence). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_words.h"

namespace dorvex {

// Returned by next_char for a byte that starts no well-formed sequence.
constexpr char32_t INVALID_CHAR = 0xFFFFFFFF;

// A continuation byte (10xxxxxx) of a multi-byte sequence.
constexpr bool is_continuation_byte(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// U+D800..U+DFFF, which strict UTF-8 never encodes.
constexpr bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Byte offset of the first character that `next` (next_char or a decoder of
// the same shape) gives as INVALID_CHAR, or npos. ASCII runs, the common
// case in names and index files, are skipped many bytes at a time.
template <class Next>
std::size_t find_invalid(std::string_view s, Next next) {
    for (std::size_t i = 0;;) {
        i = byte_words::find_first(
            s, i, [](const auto& block) { return block.high(); },
            [](unsigned char c) { return c >= 0x80; });
        if (i == s.size()) return std::string_view::npos;
        const std::size_t at = i;
        if (next(s, i) == INVALID_CHAR) return at;
    }
}

// Decodes the character at s[i] and advances i past it. A byte that is not
// the start of a well-formed sequence gives INVALID_CHAR and advances by one.
// Inline: the codecs and scanners call it once a character.
inline char32_t next_char(std::string_view s, std::size_t& i) {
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

// Appends the UTF-8 form of a code point. Surrogates get the three-byte form,
// which no strict decoder accepts; callers decide whether that may happen.
void append_utf8(std::string& out, char32_t c);

// Byte offset of the first ill-formed byte, or npos when s is strict UTF-8.
std::size_t find_invalid_utf8(std::string_view s);

// The characters of well-formed UTF-8: the bytes that are no continuation
// bytes, counted a word at a time.
std::size_t count_utf8_chars(std::string_view s);

}  // namespace dorvex
