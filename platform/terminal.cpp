/*
 * Reports on the terminal through isatty and the TIOCGWINSZ ioctl on standard output, and makes
 * names safe to print. visible_name decodes each character with next_char and either copies its
 * bytes or escapes every one of them. term_width tries COLUMNS through parse_columns first, then
 * the ioctl, and falls back to 80.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "platform/utf8.h"

namespace dorvex {

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

namespace {

bool shown_as_is(char32_t c) {
    // Rejects INVALID_CHAR, C0 below 0x20, DEL at 0x7F and C1 from 0x80 to 0x9F; everything else
    // is printed as it is.
    return c != INVALID_CHAR && c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

void append_escape(std::string& out, unsigned char byte) {
    static constexpr char LETTERS[] = "abtnvfr";  // \a (7) to \r (13)
    out.push_back('\\');
    if (byte >= 7 && byte <= 13) {
        out.push_back(LETTERS[byte - 7]);
        return;
    }
    // Three octal digits, highest first: 0x1B is 00 011 011 in binary, giving "033", and 0xFF
    // gives "377".
    out.push_back(static_cast<char>('0' + (byte >> 6)));
    out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (byte & 7)));
}

}  // namespace

std::string visible_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        if (shown_as_is(c)) {
            out.append(text.substr(start, i - start));
        } else {
            // Each byte the character spans is escaped on its own, so the two bytes of U+009B
            // become two escapes.
            for (std::size_t b = start; b < i; ++b)
                append_escape(out, static_cast<unsigned char>(text[b]));
        }
    }
    return out;
}

int terminal_columns() {
    struct winsize size {};
    // With no terminal or a failing ioctl the result is 0, which term_width treats as unknown.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

int parse_columns(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Saturate: a width beyond int is as good as INT_MAX.
        value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') return 0;
    return static_cast<int>(value);
}

int term_width() {
    if (int columns = parse_columns(std::getenv("COLUMNS")); columns > 0) return columns;
    if (int columns = terminal_columns(); columns > 0) return columns;
    return 80;
}

}  // namespace dorvex
