/*
 * Tests the terminal output layer: the colour and control-sequence builders, how a NO_COLOR value
 * switches colour off, that write and printline join their pieces and flush on every call, that a
 * failed write throws a SystemError, and that NO_COLOR is read from the environment at start.
 * CliTest points CLI's output at an in-memory stream, then restores both the output and NO_COLOR,
 * so tests that change NO_COLOR through init leave the process as they found it. The last test
 * starts this same binary again with NO_COLOR set and runs only the check that the stored value
 * matches the environment.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/palette.h"
#include "platform/error.h"
#include "test_util.h"

extern char** environ;

namespace dorvex {
namespace {

// Captures what CLI writes in a memory stream. The stream's size is only
// brought up to date by a flush, so reading it without flushing here proves
// that CLI flushed.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // NO_COLOR is saved before any init call in the test can change it; TearDown writes it
        // back so CliEnvironment.NoColorMatchesEnvironment still sees the value the process
        // started with.
        _saved_no_color = CLI::NO_COLOR;
        // open_memstream gives a FILE whose buffer pointer and size are brought up to date on
        // flush or close; flushed() reads _buffer and _size directly.
        _stream = open_memstream(&_buffer, &_size);
        ASSERT_NE(_stream, nullptr);
        CLI::set_output(_stream);
    }
    void TearDown() override {
        // The output is reset before the stream is closed, so CLI is not left pointing at a closed
        // FILE.
        CLI::set_output(nullptr);
        std::fclose(_stream);
        // The memstream buffer belongs to the caller and is freed only after fclose has written
        // its final state.
        std::free(_buffer);
        CLI::NO_COLOR = _saved_no_color;
    }
    // A buffer that was never set reads as an empty string.
    std::string flushed() const { return _buffer ? std::string(_buffer, _size) : std::string(); }

    std::FILE* _stream = nullptr;

  private:
    char* _buffer = nullptr;
    std::size_t _size = 0;
    std::string _saved_no_color;
};

TEST_F(CliTest, ColourBuilders) {
    CLI::init(nullptr);
    // fg4 maps 0 to 7 onto codes 30 to 37 and 8 to 15 onto the bright codes 90 to 97: fg4(8) gives
    // 90 and fg4(15) gives 97.
    EXPECT_EQ(CLI::fg4(0), "\x1b[30m");
    EXPECT_EQ(CLI::fg4(1), "\x1b[31m");
    EXPECT_EQ(CLI::fg4(7), "\x1b[37m");
    EXPECT_EQ(CLI::fg4(8), "\x1b[90m");
    EXPECT_EQ(CLI::fg4(15), "\x1b[97m");
    EXPECT_EQ(CLI::fg8(255), "\x1b[38;5;255m");
    EXPECT_EQ(CLI::fg8(0), "\x1b[38;5;0m");
    EXPECT_EQ(CLI::bg8(240), "\x1b[48;5;240m");
    EXPECT_EQ(CLI::style::reset, "\x1b[0m");
    // clear_line defaults to argument 0, erasing from the cursor to the end of the line; argument
    // 2 erases the whole line.
    EXPECT_EQ(CLI::esc::clear_line(), "\x1b[0K");
    EXPECT_EQ(CLI::esc::clear_line(2), "\x1b[2K");
}

TEST_F(CliTest, AnyNonEmptyNoColorTurnsColourOffButNotTheControlSequences) {
    // Even "0" and a lone space count as set; only an empty value, or the null passed elsewhere,
    // leaves colour on.
    for (const char* value : {"1", "0", " "}) {
        CLI::init(value);
        EXPECT_EQ(CLI::fg4(2), "") << value;
        EXPECT_EQ(CLI::fg8(255), "") << value;
        EXPECT_EQ(CLI::bg8(240), "") << value;
        EXPECT_EQ(CLI::esc::clear_line(), "\x1b[0K");
        EXPECT_EQ(CLI::style::reset, "\x1b[0m");
    }
    // With colour off, printline still appends the clear-line sequence, because it is a control
    // sequence and not a colour.
    CLI::printline("x");
    EXPECT_EQ(flushed(), "x\x1b[0K\n");
}

TEST_F(CliTest, EmptyNoColorLeavesColourOn) {
    CLI::init("");
    EXPECT_EQ(CLI::fg8(228), "\x1b[38;5;228m");
    EXPECT_EQ(CLI::fg4(1), "\x1b[31m");
}

TEST_F(CliTest, WriteJoinsPiecesAndFlushesEveryCall) {
    const std::string text = "DMG";
    const std::string_view view = "path";
    CLI::write(text, " ", view, CLI::style::reset);
    EXPECT_EQ(flushed(), "DMG path\x1b[0m");
    CLI::write("", "more", "");
    EXPECT_EQ(flushed(), "DMG path\x1b[0mmore");
}

TEST_F(CliTest, WriteWithNoPiecesStillFlushes) {
    // Bytes put straight into the stream are not yet visible in the buffer; write() with no pieces
    // is what flushes them.
    std::fputs("pending", _stream);
    EXPECT_EQ(flushed(), "");
    CLI::write();
    EXPECT_EQ(flushed(), "pending");
}

TEST_F(CliTest, PrintlineErasesAfterTheText) {
    CLI::init(nullptr);
    CLI::printline("");
    CLI::printline(CLI::fg4(1), "old", " ", "a/b", CLI::style::reset);
    CLI::printline();
    // Three lines: an empty one, the coloured pieces joined, and a call with no pieces; each ends
    // in ESC[0K and a newline.
    EXPECT_EQ(flushed(), "\x1b[0K\n\x1b[31mold a/b\x1b[0m\x1b[0K\n\x1b[0K\n");
}

TEST(CliOutput, WriteFailureThrowsNamingStandardOutput) {
    // Writes to /dev/full fail with ENOSPC, which the flush inside write turns into a SystemError
    // naming standard output.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    CLI::set_output(full);
    try {
        CLI::write("x");
        ADD_FAILURE() << "no error";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.code(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find("standard output"), std::string::npos) << e.what();
    }
    CLI::set_output(nullptr);
    std::fclose(full);
}

TEST(CliOutput, WritesToStandardOutputByDefault) {
    test::TempDir tmp;
    const std::string path = tmp / "out";
    // stdout is flushed first so that pending test output does not land in the file once
    // descriptor 1 is swapped.
    std::fflush(stdout);
    // The original descriptor 1 is kept so it can be put back after the check.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    // The expected text has two spaces: one ends the first piece and the other is the whole second
    // piece.
    CLI::printline("ok ", " ", "x");
    // Nothing is flushed here: the bytes must already be in the file.
    const std::string written = test::read_file(path);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(written, "ok  x\x1b[0K\n");
}

TEST(Palette, ColoursAndSeparator) {
    const std::string saved = CLI::NO_COLOR;
    CLI::init(nullptr);
    const Palette on = make_palette();
    EXPECT_EQ(on.CLI_BG, "\x1b[48;5;240m");
    EXPECT_EQ(on.CLI_SEP, "|");
    EXPECT_EQ(on.CLI_SEP_FG, "\x1b[38;5;235m");
    EXPECT_EQ(on.CLI_FG1, "\x1b[38;5;255m");
    EXPECT_EQ(on.CLI_FG2, "\x1b[38;5;228m");
    EXPECT_EQ(on.CLI_FG3, "\x1b[38;5;202m");
    EXPECT_EQ(on.CLI_OK_FG, "\x1b[32m");
    EXPECT_EQ(on.CLI_ALERT_FG, "\x1b[31m");

    CLI::init("1");
    const Palette off = make_palette();
    // The separator is a plain character, so it stays when colour is off, while every colour field
    // turns empty.
    EXPECT_EQ(off.CLI_SEP, "|");
    for (const std::string* colour : {&off.CLI_BG, &off.CLI_SEP_FG, &off.CLI_FG1, &off.CLI_FG2,
                                      &off.CLI_FG3, &off.CLI_OK_FG, &off.CLI_ALERT_FG}) {
        EXPECT_EQ(*colour, "");
    }
    // Palette is a plain TEST rather than a CliTest, so it restores NO_COLOR itself.
    CLI::NO_COLOR = saved;
}

// Every test restores NO_COLOR, so it still holds what the environment had
// when the program started.
TEST(CliEnvironment, NoColorMatchesEnvironment) {
    const char* env = std::getenv("NO_COLOR");
    // A null from getenv is compared as an empty string, which is how an unset NO_COLOR is stored.
    EXPECT_EQ(CLI::NO_COLOR, env ? env : "");
}

// Runs the test above in a fresh process that starts with NO_COLOR set.
TEST(CliEnvironment, NoColorIsReadAtStart) {
    test::TempDir tmp;
    const std::string log = tmp / "child.txt";
    // The filter makes the child run only the environment check; the parent then looks for that
    // check's pass line.
    std::string filter = "--gtest_filter=CliEnvironment.NoColorMatchesEnvironment";
    char* argv[] = {const_cast<char*>("cli_test"), filter.data(), nullptr};
    std::vector<std::string> env_strings{"NO_COLOR=yes"};
    // The parent's environment is copied without any NO_COLOR entry, so the child's only NO_COLOR
    // is the one put first.
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("NO_COLOR=", 0) != 0) env_strings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to a file that the parent reads after waiting for it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    pid_t pid;
    // /proc/self/exe starts this same test binary again; the path exists only on Linux.
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Requiring exactly one passed test shows the filter matched the check, rather than running
    // nothing and still exiting 0.
    EXPECT_NE(test::read_file(log).find("[  PASSED  ] 1 test."), std::string::npos);
}

}  // namespace
}  // namespace dorvex
