// End-to-end: the built dorvex off the happy path. Closed standard streams,
// unsafe file names for the index and the ignore file, output that fails
// (a full disk, a reader that went away, a full pipe), signals, a file-size
// limit, worker threads that cannot be started and a log that cannot be
// written. Each run must end cleanly: no temporary file left, every index
// whole, a message on standard error and the expected status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

const std::string END = "\x1b[0m\x1b[0K\n";  // closes every status line

class E2eFault : public TempDirTest {
  protected:
    RunResult run(const std::vector<std::string>& args, std::function<void()> setup = {},
                  int signal = SIGINT, int signal_after_ms = 0) {
        return run_dorvex(args, RunOptions{.cwd = tmp.path(),
                                           .env = {},
                                           .pty_columns = 0,
                                           .signal_after_ms = signal_after_ms,
                                           .kill_after_ms = 30000,
                                           .signal = signal,
                                           .child_setup = std::move(setup)});
    }

    // `dirs` directories of `files` files each below t.
    void make_tree(int dirs, int files) { test::make_tree(tmp / "t", dirs, files); }

    std::vector<std::string> temporary_files() const { return test::temporary_files(tmp.path()); }

    // Every index below t is whole and holds only what dorvex wrote: a
    // check finds nothing damaged and no index file carries a status line.
    void expect_indexes_whole() {
        RunResult r = run({"-q", "t"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("EIX"), std::string::npos) << r.out;
        for (const auto& e : fs::recursive_directory_iterator(tmp / "t")) {
            if (e.path().filename() == ".dorvex") {
                EXPECT_EQ(read_file(e.path()).find('\x1b'), std::string::npos) << e.path();
            }
        }
    }
};

// With a standard stream closed, the first file the run opens would become
// that stream, and status lines would be written into an index.
TEST_F(E2eFault, ClosedStandardStreamsNeverReachAFile) {
    make_tree(10, 3);
    for (const std::vector<int>& closed : {std::vector<int>{1}, {0, 1, 2}, {2}}) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        RunResult r = run({"-u", "t"}, [closed] {
            for (int fd : closed) ::close(fd);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
        expect_indexes_whole();
        for (int d = 0; d < 10; ++d) fs::remove(tmp / ("t/d" + std::to_string(d) + "/.dorvex"));
    }
}

TEST_F(E2eFault, UnsafeIndexAndIgnoreNamesAreRefused) {
    make_files(tmp / "t", {{"a", "alpha"}});
    write_file(tmp / "t/config.json", "{\"mine\": true}");
    const std::string too_long = "." + std::string(255, 'x');
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--index-name", "./config.json"}, "The index filename must not contain '/' or NUL!"},
        {{"--index-name", "./../x"}, "The index filename must not contain '/' or NUL!"},
        {{"--index-name", "."}, "The index filename must not be '.' or '..'!"},
        {{"--index-name", ".."}, "The index filename must not be '.' or '..'!"},
        {{"--index-name", too_long}, "The index filename is longer than 255 bytes!"},
        {{"--ignore-name", "./config.json"}, "The ignore filename must not contain '/' or NUL!"},
        {{"--ignore-name", ".."}, "The ignore filename must not be '.' or '..'!"},
        {{"--index-name", ".x", "--ignore-name", ".x"},
         "The index and ignore filenames must differ!"},
        {{"--ignore-name", ".dorvex"}, "The index and ignore filenames must differ!"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-u"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("t");
        SCOPED_TRACE(::testing::PrintToString(args));
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
    }
    EXPECT_EQ(read_file(tmp / "t/config.json"), "{\"mine\": true}");
    EXPECT_FALSE(fs::exists(tmp / "x"));
    EXPECT_FALSE(fs::exists(tmp / "t/.dorvex"));
}

// Standard output that cannot be written stops the run: the message on
// standard error, status 1, nothing left behind. A reader that went away
// ends the run by SIGPIPE as it ends any such tool, after the clean-up.
TEST_F(E2eFault, OutputThatCannotBeWrittenEndsTheRunCleanly) {
    make_tree(40, 3);
    const auto full_disk = [] {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, 1);
        ::close(fd);
    };
    const auto reader_gone = [] {
        int p[2];
        if (::pipe(p) != 0) ::_exit(126);
        ::close(p[0]);
        ::dup2(p[1], 1);
        ::close(p[1]);
    };
    const auto ignoring_sigpipe = [reader_gone] {
        ::signal(SIGPIPE, SIG_IGN);
        reader_gone();
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"full disk", full_disk, 1, "write 'standard output': No space left on device\n"},
        {"reader gone, SIGPIPE ignored", ignoring_sigpipe, 1,
         "write 'standard output': Broken pipe\n"},
        {"reader gone", reader_gone, 128 + SIGPIPE, ""},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"-u", "-v"}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            RunResult r = run({mode, "t"}, c.setup);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(temporary_files(), std::vector<std::string>{});
        }
    }
    expect_indexes_whole();
    // The help screen, too, written by the main thread alone.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {}}) {
        RunResult r = run(args, full_disk);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "write 'standard output': No space left on device\n");
    }
}

// SIGTERM and SIGHUP clean up as the interrupt does, then end the process by
// the signal; whatever index was written is whole.
TEST_F(E2eFault, TerminationSignalsRemoveTemporaryFiles) {
    make_tree(150, 1);
    // A huge sparse file keeps every run busy long past the signal (a check
    // leaves it unhashed: it is new and the check is read-only).
    fs::create_directory(tmp / "t/big");
    const int fd = ::open((tmp / "t/big/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64LL << 30), 0);
    ::close(fd);
    for (int sig : {SIGTERM, SIGHUP}) {
        for (int delay : {5, 20, 40, 80}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(delay) + " ms");
            // The signal is sent once the program handles it (never, when
            // it does not), and always lands while the huge file is read.
            RunResult r = run({"-u", "-q", "t"}, {}, sig, delay);
            EXPECT_EQ(r.status, 128 + sig) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(temporary_files(), std::vector<std::string>{});
            expect_indexes_whole();
            for (int d = 0; d < 150; ++d)
                fs::remove(tmp / ("t/d" + std::to_string(d) + "/.dorvex"));
        }
    }
}

// A file-size limit fails the index write like any write error: one EXC for
// the directory, the old index stays, no temporary file.
TEST_F(E2eFault, FileSizeLimitIsAWriteErrorThatKeepsTheOldIndex) {
    make_files(tmp / "t", {{"a", "alpha"}});
    ASSERT_EQ(run({"-u", "-q", "t"}).status, 0);
    const std::string index = read_file(tmp / "t/.dorvex");
    make_files(tmp / "t", {{"b", "beta"}, {"c", "gamma"}, {"d", "delta"}});
    const rlim_t limit = index.size() + 10;
    RunResult r = run({"-u", "-q", "t"}, [limit] {
        const struct rlimit small = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("EXC t: write 't/.dorvex': File too large" + END), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(tmp / "t/.dorvex"), index);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// An index planted as a link to an endless device costs its directory one
// EXC and nothing more: the rest of the tree is checked, and what the reader
// read before giving up is not kept (a valid index of this size needs a few
// megabytes, the device gives a gigabyte before the limit stops it).
TEST_F(E2eFault, IndexPlantedAsAnEndlessDevice) {
    make_files(tmp / "t", {{"p/a", "alpha"}, {"q/b", "beta"}});
    fs::create_symlink("/dev/zero", tmp / "t/p/.dorvex");
    // The gigabyte takes long under the sanitizers: a generous safety net.
    RunResult r = run_dorvex({"-u", "t"}, RunOptions{.cwd = tmp.path(),
                                                     .env = {},
                                                     .pty_columns = 0,
                                                     .signal_after_ms = 0,
                                                     .kill_after_ms = 300000,
                                                     .signal = SIGINT,
                                                     .child_setup = {}});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_with_ends(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(sorted({lines[0], lines[1]}),
              (std::vector<std::string>{"\x1b[31mEXC t/p: index 't/p/.dorvex': read 't/p/.dorvex': "
                                        "larger than 1073741824 bytes" +
                                            END,
                                        "new t/q/b" + END}));
    EXPECT_EQ(r.out.substr(lines[0].size() + lines[1].size()),
              "Processed 1 file.\n- 1 directory was updated\n"
              "- 1 file hash was added\n- 0 file hashes were updated\n");
    EXPECT_EQ(fs::read_symlink(tmp / "t/p/.dorvex"), "/dev/zero");
    struct rusage usage;
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB";
}

// The interrupt while the result thread is stuck on a full pipe: the
// process still ends at once, with status 1 and nothing left behind.
TEST_F(E2eFault, InterruptWhileStandardOutputIsAFullPipe) {
    make_tree(10, 60);
    RunResult r = run(
        {"-u", "-v", "t"},
        [] {
            // A full pipe that nobody reads (the child keeps its read end):
            // every write to it blocks.
            int p[2];
            if (::pipe2(p, O_NONBLOCK) != 0) ::_exit(126);
            ::fcntl(p[1], F_SETPIPE_SZ, 4096);
            const char block[512] = {};
            while (::write(p[1], block, sizeof block) > 0 || errno == EINTR) {
            }
            while (::write(p[1], block, 1) > 0 || errno == EINTR) {
            }
            ::fcntl(p[1], F_SETFL, 0);
            ::dup2(p[1], 1);
            ::close(p[1]);
        },
        SIGINT, 1500);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(E2eFault, LogFileThatCannotBeOpenedOrWritten) {
    make_files(tmp / "t", {{"a", "alpha"}});
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // A FIFO without a reader would block the start-up.
    RunResult r = run({"-l", "fifo", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "open log file 'fifo': No such device or address\n");
    // An empty name names no log file: the run is an ordinary one.
    r = run({"-u", "-l", "", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "new t/a" + END +
                         "Processed 1 file.\n- 1 directory was updated\n"
                         "- 1 file hash was added\n- 0 file hashes were updated\n");
    EXPECT_EQ(r.err, "");
    fs::remove(tmp / "t/.dorvex");
    // Records that cannot be written: the run goes on, the failure is
    // reported once at the end and the status is 1.
    r = run({"-u", "-l", "/dev/full", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "new t/a" + END +
                         "Processed 1 file.\n- 1 directory was updated\n"
                         "- 1 file hash was added\n- 0 file hashes were updated\n");
    EXPECT_EQ(r.err, "write log file '/dev/full': No space left on device\n");
    EXPECT_TRUE(fs::exists(tmp / "t/.dorvex"));
}

// As a user without root's rights: a directory that may not be listed, a
// file, an index or an ignore file that may not be read, and an index that
// may not be written are each one error for their own directory, which gets
// no verdict (but for the index that cannot be saved) and no index; the
// other directories are checked as usual.
TEST_F(E2eFault, WhatTheUserMayNotReadOrWriteIsAnErrorOfItsDirectoryOnly) {
    make_files(tmp / "t", {{"a", "a"},
                           {"closed/x", "x"},
                           {"file/secret", "s"},
                           {"file/b", "b"},
                           {"index/c", "c"},
                           {"ignore/d", "d"},
                           {"ro/e", "e"}});
    ASSERT_EQ(run({"-u", "-q", "t"}).status, 0);
    make_files(tmp / "t", {{"ro/e2", "e2"}, {"ignore/.dorvexignore", "*.tmp\n"}});
    for (const char* locked :
         {"t/closed", "t/file/secret", "t/index/.dorvex", "t/ignore/.dorvexignore"})
        ASSERT_EQ(::chmod((tmp / locked).c_str(), 0), 0) << locked;
    ASSERT_EQ(::chmod((tmp / "t/ro").c_str(), 0555), 0);
    const std::string ro_index = read_file(tmp / "t/ro/.dorvex");

    const RunResult r =
        run_dorvex({"-u", "t"}, unprivileged({.cwd = tmp.path(), .kill_after_ms = 30000}));
    const std::string RED = "\x1b[31m";
    const std::vector<std::string> errors = {
        "t/closed: open directory 't/closed': Permission denied",
        "t/file: open 't/file/secret': Permission denied",
        "t/ignore: open 't/ignore/.dorvexignore': Permission denied",
        "t/index: open 't/index/.dorvex': Permission denied",
        "t/ro: create 't/ro/.dorvex': Permission denied"};
    std::vector<std::string> expected = {"new t/ro/e2" + END};
    for (const std::string& e : errors) expected.push_back(RED + "EXC " + e + END);
    std::vector<std::string> out = lines_with_ends(r.out);
    ASSERT_FALSE(out.empty()) << r.out;
    EXPECT_EQ(out.back().rfind("Processed ", 0), 0u) << r.out;
    out.pop_back();
    EXPECT_EQ(sorted(out), sorted(expected));
    std::vector<std::string> reported = split_lines(r.err);
    ASSERT_FALSE(reported.empty()) << r.err;
    EXPECT_EQ(reported[0], "dorvex ran into errors:");
    reported.erase(reported.begin());
    EXPECT_EQ(sorted(reported), errors);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(tmp / "t/ro/.dorvex"), ro_index);
    ASSERT_EQ(::chmod((tmp / "t/closed").c_str(), 0755), 0);  // for the search below
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// Under a limit on the number of threads (RLIMIT_NPROC, as an unprivileged
// user) the run ends at once with a message and status 1: no crash, no hang.
// Root runs it as a user that has no other process: the limit counts them all.
TEST_F(E2eFault, WorkerThreadsThatCannotBeStarted) {
    make_files(tmp / "t", {{"a", "alpha"}});
    RunResult r = run_dorvex({"-u", "-w", "30", "t"}, unprivileged(RunOptions{
                                                          .cwd = tmp.path(),
                                                          .kill_after_ms = 30000,
                                                          .child_setup =
                                                              [] {
                                                                  const struct rlimit few = {8, 8};
                                                                  ::setrlimit(RLIMIT_NPROC, &few);
                                                              },
                                                      }));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Could not start [0-9]+ of 30 worker threads: Resource temporarily "
                          "unavailable\n")))
        << r.err;
    EXPECT_FALSE(fs::exists(tmp / "t/.dorvex"));
}

}  // namespace
}  // namespace dorvex::test
