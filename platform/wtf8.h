// WTF-8 texts: UTF-8 where a lone surrogate has the three-byte form and a
// pair is always one character. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvex {

// Like next_char, but a lone surrogate in three-byte form is a character too.
// Gives INVALID_CHAR and advances by one for anything else that is ill-formed,
// including a high and a low surrogate in three-byte form one after the other.
char32_t next_wtf8_char(std::string_view s, std::size_t& i);

// Byte offset of the first ill-formed byte, or npos when s is WTF-8.
std::size_t find_invalid_wtf8(std::string_view s);

// Appends a code point, joining a low surrogate with a high surrogate that
// ends out into one character, so that out stays WTF-8.
void append_wtf8(std::string& out, char32_t c);

}  // namespace dorvex
