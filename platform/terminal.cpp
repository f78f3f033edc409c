#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace dorvex {

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

int terminal_columns() {
    struct winsize size {};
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
