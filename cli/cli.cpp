/*
 * Builds the escape sequences that CLI hands out and performs its writes. Every colour builder
 * goes through colour, which returns an empty string while NO_COLOR is non-empty, so callers can
 * append colours without checking. write_pieces writes to the set_output stream, or to standard
 * output, and turns any short write or failed flush into a SystemError.
 */
#include "cli/cli.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/error.h"

namespace dorvex {
namespace {

std::string colour(std::string_view prefix, int code) {
    if (!CLI::NO_COLOR.empty()) return {};
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
    std::string out(prefix);
    out.append(digits, end).push_back('m');
    return out;
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

[[noreturn]] void fail_output() {
    throw SystemError("write", "standard output", errno);
}

}  // namespace

// Read during static initialisation, so before main runs and before any
// palette can be built from it.
std::string CLI::NO_COLOR = env_text("NO_COLOR");
std::FILE* CLI::_out = nullptr;

void CLI::init(const char* no_color) {
    NO_COLOR = no_color ? no_color : "";
}

std::string CLI::esc::clear_line(int opt) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, opt).ptr;
    std::string out("\x1b[");
    out.append(digits, end).push_back('K');
    return out;
}

std::string CLI::fg4(int col) {
    // Example: col 3 gives 33, and col 9 gives 82 + 9 = 91.
    return colour("\x1b[", col < 8 ? 30 + col : 82 + col);
}
std::string CLI::fg8(int col) {
    return colour("\x1b[38;5;", col);
}
std::string CLI::bg8(int col) {
    return colour("\x1b[48;5;", col);
}

void CLI::write_pieces(std::initializer_list<std::string_view> pieces) {
    std::FILE* out = _out ? _out : stdout;
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
            // The stream's error flag is cleared so that a later write is not affected by this
            // failure's leftover state.
            std::clearerr(out);
            fail_output();
        }
    }
    if (std::fflush(out) != 0) {
        std::clearerr(out);
        fail_output();
    }
}

}  // namespace dorvex
