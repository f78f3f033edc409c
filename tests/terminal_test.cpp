/*
 * Tests how the width and the terminal state of standard output are read, and how visible_name
 * escapes file names. A fixture points standard output at /dev/null or at a pseudo-terminal of a
 * chosen width and sets COLUMNS, restoring both after each test. term_width takes a valid COLUMNS
 * first, then the terminal's own width, then 80.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace dorvex {
namespace {

TEST(ParseColumns, WholeTextMustBeAPositiveInteger) {
    struct Row {
        const char* text;
        int columns;
    };
    // Leading zeros, a plus sign and surrounding blanks are accepted. A blank between digits, a
    // fraction, a sign alone or any other text yields 0, and values past INT_MAX clamp to it.
    const Row rows[] = {
        {nullptr, 0},
        {"", 0},
        {"80", 80},
        {"0080", 80},
        {"+80", 80},
        {" 80 ", 80},
        {"1", 1},
        {"0", 0},
        {"-5", 0},
        {"80x", 0},
        {"x80", 0},
        {"8 0", 0},
        {"text", 0},
        {" ", 0},
        {"+", 0},
        {"80.5", 0},
        {"2147483647", INT_MAX},
        {"99999999999999999999", INT_MAX},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_columns(row.text), row.columns) << (row.text ? row.text : "(unset)");
    }
}

// Puts a given descriptor on standard output and COLUMNS to a given value
// for the test's duration, then restores both.
class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* columns = std::getenv("COLUMNS");
        if (columns) _saved_columns = columns;
        // Flushed before the descriptor is saved, so that output already buffered goes to the real
        // standard output.
        std::fflush(stdout);
        _saved_stdout = ::dup(STDOUT_FILENO);
    }
    void TearDown() override {
        // Flushed again, so that what the test printed reaches the redirected descriptor and not
        // the restored one.
        std::fflush(stdout);
        ::dup2(_saved_stdout, STDOUT_FILENO);
        ::close(_saved_stdout);
        // The master side is closed only after standard output has stopped using the terminal.
        if (_pty >= 0) ::close(_pty);
        if (_saved_columns) {
            ::setenv("COLUMNS", _saved_columns->c_str(), 1);
        } else {
            ::unsetenv("COLUMNS");
        }
    }
    void stdout_to(int fd) {
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
        ::close(fd);
    }
    // A pseudo-terminal of the given width on standard output.
    void stdout_to_terminal(unsigned short cols) {
        _pty = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(_pty, 0);
        // grantpt and unlockpt must succeed before the other side, named by ptsname, can be
        // opened.
        ASSERT_EQ(::grantpt(_pty), 0);
        ASSERT_EQ(::unlockpt(_pty), 0);
        struct winsize size {};
        size.ws_col = cols;
        size.ws_row = 24;
        // The window size set on the master is what terminal_columns later reports through
        // standard output.
        ASSERT_EQ(::ioctl(_pty, TIOCSWINSZ, &size), 0);
        stdout_to(::open(::ptsname(_pty), O_RDWR | O_NOCTTY));
    }
    static void columns(const char* value) {
        if (value) {
            ::setenv("COLUMNS", value, 1);
        } else {
            ::unsetenv("COLUMNS");
        }
    }

  private:
    std::optional<std::string> _saved_columns;
    int _saved_stdout = -1;
    int _pty = -1;
};

TEST_F(TerminalTest, NotATerminal) {
    stdout_to(::open("/dev/null", O_WRONLY));
    EXPECT_FALSE(stdout_is_terminal());
    EXPECT_EQ(terminal_columns(), 0);
    // Without a terminal, an unset, zero, negative or malformed COLUMNS leaves the width at 80; a
    // valid one wins.
    for (const char* value : {(const char*)nullptr, "0", "-5", "80x", "wide"}) {
        columns(value);
        EXPECT_EQ(term_width(), 80) << (value ? value : "(unset)");
    }
    columns("123");
    EXPECT_EQ(term_width(), 123);
}

TEST_F(TerminalTest, TerminalWidthUnlessColumnsSaysOtherwise) {
    stdout_to_terminal(132);
    EXPECT_TRUE(stdout_is_terminal());
    EXPECT_EQ(terminal_columns(), 132);
    // On a terminal its own 132 columns win unless COLUMNS holds a positive integer.
    for (const char* value : {(const char*)nullptr, "", "0", "80x"}) {
        columns(value);
        EXPECT_EQ(term_width(), 132) << (value ? value : "(unset)");
    }
    columns("100");
    EXPECT_EQ(term_width(), 100);
}

TEST_F(TerminalTest, TerminalOfZeroWidthFallsBackTo80) {
    // A terminal reporting zero columns counts as having no width, so term_width falls back to 80.
    stdout_to_terminal(0);
    columns(nullptr);
    EXPECT_EQ(terminal_columns(), 0);
    EXPECT_EQ(term_width(), 80);
}

TEST(VisibleName, ControlCharactersAndUndecodableBytesAreEscaped) {
    struct Row {
        std::string name;
        std::string shown;
    };
    // Valid UTF-8 is kept, backslashes too. Control bytes take a C escape where one exists and
    // otherwise a three-digit octal one. C1 controls from \xc2\x80 to \xc2\x9f are escaped byte by
    // byte, like invalid, cut-off, surrogate and overlong sequences, while \xc2\xa0 just past them
    // stays.
    const Row rows[] = {
        {"plain.txt", "plain.txt"},
        {"", ""},
        {"back\\slash and blank", "back\\slash and blank"},
        {"caf\xc3\xa9 \xe2\x96\x81 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x96\x81 \xf0\x9f\x98\x80"},
        {"a\nb", "a\\nb"},
        {std::string("\x07\x08\x09\x0a\x0b\x0c\x0d", 7), "\\a\\b\\t\\n\\v\\f\\r"},
        {std::string("nul\0", 4), "nul\\000"},
        {"\x1b]0;owned\x07", "\\033]0;owned\\a"},
        {"\x1b[2J", "\\033[2J"},
        {"\x7f", "\\177"},
        {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\302\\200\\302\\233\\302\\237\xc2\xa0"},
        {"\xff\xfe", "\\377\\376"},
        {"\xc3", "\\303"},                    // cut off
        {"\xed\xa0\x80", "\\355\\240\\200"},  // an encoded surrogate
        {"\xc0\xaf", "\\300\\257"},           // overlong "/"
    };
    for (const Row& row : rows) EXPECT_EQ(visible_name(row.name), row.shown) << row.name;
}

}  // namespace
}  // namespace dorvex
