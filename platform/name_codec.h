// The file-name codec. File names are byte strings; wherever one is handled
// as text (index keys, wildcard matching) each byte outside a well-formed
// UTF-8 sequence stands for the code point U+DC00 plus the byte, one of
// U+DC80..U+DCFF, so that every name maps to text and back exactly. Nothing
// here throws but for allocation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

// The code points that stand for undecodable name bytes. A byte below 0x80
// is always a character of its own, so none stands for one.
constexpr char32_t FIRST_NAME_BYTE = 0xDC80;
constexpr char32_t LAST_NAME_BYTE = 0xDCFF;

constexpr bool is_name_byte(char32_t c) {
    return c >= FIRST_NAME_BYTE && c <= LAST_NAME_BYTE;
}

// The code point that stands for the undecodable byte b, and back.
constexpr char32_t name_byte_char(unsigned char b) {
    return 0xDC00 + b;
}
constexpr char name_byte_of(char32_t c) {
    return static_cast<char>(c - 0xDC00);
}

// Decodes the character of a name at s[i] and advances i past it: a byte
// that starts no well-formed sequence gives its name-byte code point and
// advances by one.
char32_t next_name_char(std::string_view s, std::size_t& i);

// File-name bytes to code points, and back.
std::u32string decode_name(std::string_view bytes);
std::string encode_name(std::u32string_view text);

// The WTF-8 text that stands for a file name (a name byte becomes its
// surrogate in three-byte form; everything else stays as it is).
std::string name_to_wtf8(std::string_view name);

// The file name whose text this is, or nullopt when no file name maps to it
// (a surrogate outside U+DC80..U+DCFF, or escaped bytes that would together
// form a well-formed character, which the name's own text writes unescaped).
std::optional<std::string> wtf8_to_name(std::string text);

}  // namespace dorvex
