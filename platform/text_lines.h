// Text helpers for line-oriented files: splitting UTF-8 text into lines at
// every Unicode line break, and the white-space test used to spot blank lines.
// Never throws (besides allocation).
#pragma once

#include <string_view>
#include <vector>

namespace dorvex {

// Lines of the text, without their breaks. Breaks: LF, CR, CR LF (one break),
// VT, FF, FS, GS, RS, NEL, LS and PS. A break at the very end starts no
// further line, so empty text has no lines. Bytes that are not UTF-8 are kept.
std::vector<std::string_view> split_lines(std::string_view text);

// TAB, US, SPACE, U+00A0, U+1680, U+2000..U+200A, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

}  // namespace dorvex
