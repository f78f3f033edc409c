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
char32_t next_char(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of a code point. Surrogates get the three-byte form,
// which no strict decoder accepts; callers decide whether that may happen.
void append_utf8(std::string& out, char32_t c);

// Byte offset of the first ill-formed byte, or npos when s is strict UTF-8.
std::size_t find_invalid_utf8(std::string_view s);

// The characters of well-formed UTF-8: the bytes that are no continuation
// bytes, counted a word at a time.
std::size_t count_utf8_chars(std::string_view s);

}  // namespace dorvex
