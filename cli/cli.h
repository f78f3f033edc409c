// The front end's one gateway to the terminal: the reset and clear-line
// sequences, the colour builders and flushed writes to standard output.
// write and printline throw SystemError when standard output fails.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dorvex {

class CLI {
  public:
    CLI() = delete;

    // The value of the environment variable NO_COLOR, read once while the
    // program starts ("" when unset). Any non-empty value turns colour off.
    static std::string NO_COLOR;

    // Replaces NO_COLOR (nullptr means unset). Meant for tests and for a
    // driver that wants to read the environment itself; call it before any
    // thread starts and before the palette is built.
    static void init(const char* no_color);

    struct style {
        static constexpr std::string_view reset = "\x1b[0m";
    };

    struct esc {
        // "\x1b[{opt}K"; 0 erases from the cursor to the end of the line.
        static std::string clear_line(int opt = 0);
    };

    // Colours 0-7 give the codes 30-37, 8-15 the bright codes 90-97.
    static std::string fg4(int col);
    // Foreground and background from the 256-colour palette.
    static std::string fg8(int col);
    static std::string bg8(int col);

    // Writes the pieces in order with nothing between them, then flushes
    // once, so everything one call writes arrives together.
    template <typename... Pieces>
    static void write(const Pieces&... pieces) {
        write_pieces({std::string_view(pieces)...});
    }

    // write of the pieces followed by clear_line() and "\n": the erase comes
    // after the text so it removes what is left of a progress line.
    template <typename... Pieces>
    static void printline(const Pieces&... pieces) {
        write_pieces({std::string_view(pieces)..., CLEAR_LINE, std::string_view("\n")});
    }

    static void write_pieces(std::initializer_list<std::string_view> pieces);

    // Sends the output to `out` in place of standard output (tests);
    // nullptr restores standard output.
    static void set_output(std::FILE* out) { _out = out; }

    // clear_line() with its default argument, kept ready for printline and
    // for the result thread's gathered output.
    static constexpr std::string_view CLEAR_LINE = "\x1b[0K";

  private:
    static std::FILE* _out;
};

}  // namespace dorvex
