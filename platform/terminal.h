// What the program knows about the terminal on standard output: whether there
// is one, and how many columns it has; and how to show a file name on a
// terminal without letting its bytes control it. Throws nothing beyond
// std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

bool stdout_is_terminal();
bool stderr_is_terminal();

// `text` as a terminal may show it: every control character (C0, DEL, C1)
// and every byte outside a well-formed UTF-8 sequence becomes a visible
// backslash escape, as with ls -b: a line feed shows as backslash and "n",
// the escape character as backslash and "033", the C1 character U+009B as
// backslash "302" backslash "233", a lone byte 0xFF as backslash "377".
// Everything else, a backslash included, stays as it is, so ordinary names
// look the same. A name can then neither move the cursor, clear the screen,
// retitle the window nor break the line it stands on.
std::string visible_name(std::string_view text);

// The width of the terminal on standard output; 0 when there is none or it
// does not say.
int terminal_columns();

// The value of COLUMNS when the whole text is a decimal integer above zero
// (surrounding blanks and a leading "+" allowed, values beyond int clamped);
// 0 for anything else: unset, empty, "0", "-5", "80x".
int parse_columns(const char* text);

// The width the program lays its output out for: COLUMNS when it holds an
// integer above zero, else the terminal's width when known, else 80.
int term_width();

}  // namespace dorvex
