// What the program knows about the terminal on standard output: whether there
// is one, and how many columns it has. Throws nothing.
#pragma once

namespace dorvex {

bool stdout_is_terminal();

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
