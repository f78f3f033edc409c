// End-to-end: the built dorvex where it must not be fooled or leave a mess.
// A file server's lease on a file or an index is waited for; a symbolic link
// planted by another user is not followed into what only root may read; a
// run killed outright leaves nothing a later update does not remove, and an
// interrupt with hundreds of workers leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

const std::string END = "\x1b[0m\x1b[0K\n";  // closes every status line

class E2eTrust : public TempDirTest {
  protected:
    RunResult run(const std::vector<std::string>& args, int signal_after_ms = 0,
                  int kill_after_ms = 30000) {
        return run_dorvex(args, RunOptions{.cwd = tmp.path(),
                                           .signal_after_ms = signal_after_ms,
                                           .kill_after_ms = kill_after_ms});
    }

    // `dirs` directories of `files` files each below t.
    void make_tree(int dirs, int files) { test::make_tree(tmp / "t", dirs, files); }

    std::vector<std::string> temporary_files() const { return test::temporary_files(tmp.path()); }

    // Every index below t is whole: a check finds nothing damaged.
    void expect_indexes_whole() {
        RunResult r = run({"-q", "t"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("EIX"), std::string::npos) << r.out;
    }
};

// The status lines of an output, without their escape sequences, sorted.
std::vector<std::string> status_lines(const std::string& out) {
    static const std::regex STATUS("^(DMG|EIX|old|new|upd|ok |ign|EXC) .*");
    std::vector<std::string> lines;
    for (std::string line : split_lines(out)) {
        if (const std::size_t esc = line.find('\x1b'); esc != std::string::npos) line.resize(esc);
        if (std::regex_match(line, STATUS)) lines.push_back(line);
    }
    return sorted(lines);
}

// A child process that holds a write lease on `path` (as a file server does
// for a client that has the file open) and lets go of it after `hold_ms`,
// whether or not the kernel asked it to. Returns once the lease is held.
pid_t hold_lease(const std::string& path, int hold_ms) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(ready[0]);
        ::signal(SIGIO, SIG_IGN);  // the kernel's request to let go is not obeyed at once
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!held) throw std::runtime_error("no lease on " + path);
    return pid;
}

// An open that meets a lease waits for it to be broken, as a blocking open
// does, and the file is checked as usual: a data file, the index and the
// ignore file alike.
TEST_F(E2eTrust, LeasedFilesAreWaitedForAndCheckedAsUsual) {
    make_files(tmp / "t", {{"a", "alpha"}, {"b", "beta"}});
    write_file(tmp / "t/.dorvexignore", "x*\n");
    ASSERT_EQ(run({"-u", "-q", "t"}).status, 0);
    for (const std::string leased : {"t/a", "t/.dorvex", "t/.dorvexignore"}) {
        SCOPED_TRACE(leased);
        const pid_t holder = hold_lease(tmp / leased, 1000);
        RunResult r = run({"-v", "t"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(status_lines(r.out), (std::vector<std::string>{"ok  t/a", "ok  t/b"}));
        int st = 0;
        ::waitpid(holder, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
}

// FIFOs in place of the index and the ignore file still never hang a run.
TEST_F(E2eTrust, FifosStillNeverHang) {
    make_files(tmp / "t", {{"a", "alpha"}});
    for (const std::string fifo : {"t/.dorvex", "t/.dorvexignore"}) {
        SCOPED_TRACE(fifo);
        ASSERT_EQ(::mkfifo((tmp / fifo).c_str(), 0600), 0);
        RunResult r = run({"t"}, 0, 10000);
        EXPECT_NE(r.status, 128 + SIGKILL);
        fs::remove(tmp / fifo);
    }
}

// As root, a link is followed only when its owner is root, the user running
// dorvex, or the owner of what it leads to; any other link is an ignored
// entry: shown as such, its target neither read nor recorded.
TEST_F(E2eTrust, LinksOfOtherOwnersAreLeftOutLikeIgnoredEntries) {
    if (!is_root()) GTEST_SKIP() << "needs root to give links other owners";
    const uid_t USER = 4242;
    write_file(tmp / "secret", "root only");
    ::chmod((tmp / "secret").c_str(), 0600);
    write_file(tmp / "secrets/s", "root only too");
    ::chmod((tmp / "secrets").c_str(), 0700);
    write_file(tmp / "users", "the user's");
    write_file(tmp / "userdir/u", "the user's too");
    ASSERT_EQ(::chown((tmp / "users").c_str(), USER, USER), 0);
    ASSERT_EQ(::chown((tmp / "userdir").c_str(), USER, USER), 0);
    make_files(tmp / "t", {{"own", "own"}});
    struct Link {
        const char* name;
        const char* target;
        uid_t owner;
    };
    for (const Link& l :
         {Link{"foreign", "../secret", USER}, Link{"foreigndir", "../secrets", USER},
          Link{"rootlink", "../secret", 0}, Link{"matched", "../users", USER},
          Link{"matcheddir", "../userdir", USER}}) {
        ASSERT_EQ(::symlink(l.target, (tmp / "t/" + l.name).c_str()), 0);
        ASSERT_EQ(::lchown((tmp / "t/" + l.name).c_str(), l.owner, l.owner), 0);
    }

    RunResult r = run({"-u", "-v", "t"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(status_lines(r.out),
              (std::vector<std::string>{"ign foreigndir/", "ign t/foreign", "new t/matched",
                                        "new t/matcheddir/u", "new t/own", "new t/rootlink"}));
    const std::string index = read_file(tmp / "t/.dorvex");
    EXPECT_EQ(index.find("foreign"), std::string::npos) << index;
    EXPECT_NE(index.find("\"rootlink\""), std::string::npos) << index;
    EXPECT_FALSE(fs::exists(tmp / "secrets/.dorvex"));

    r = run({"--show-ignored-only", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ign t/foreign" + END + "ign foreigndir/" + END);

    r = run({"-v", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(status_lines(r.out),
              (std::vector<std::string>{"ign foreigndir/", "ign t/foreign", "ok  t/matched",
                                        "ok  t/matcheddir/u", "ok  t/own", "ok  t/rootlink"}));
}

// Whether some child of this process has `path` open.
bool a_child_has_open(const std::string& path) {
    const std::string me = std::to_string(::getpid());
    for (const auto& proc : fs::directory_iterator("/proc")) {
        const std::string pid = proc.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(proc.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the command may hold blanks, not ")".
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid != me) continue;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec))
            if (fs::read_symlink(fd.path(), ec) == path) return true;
    }
    return false;
}

// A file truncated while a check reads it is never reported as damaged:
// the truncation is an update (or, when it came after the read, nothing).
TEST_F(E2eTrust, AFileTruncatedDuringACheckIsNeverDamage) {
    const std::string big = tmp / "t/big";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        write_file(big, "");
        ASSERT_EQ(::truncate(big.c_str(), 1LL << 30), 0);  // sparse: read fast, hashed slowly
        set_mtime(big, 1700000000);
        ASSERT_EQ(run({"-u", "-q", "t"}).status, 0);
        std::atomic<bool> done{false}, truncated{false};
        std::thread racer([&] {
            while (!done) {
                if (a_child_has_open(big)) {
                    truncated = ::truncate(big.c_str(), 0) == 0;
                    return;
                }
                ::usleep(1000);
            }
        });
        RunResult r = run({"t"});
        done = true;
        racer.join();
        EXPECT_TRUE(truncated);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("DMG"), std::string::npos) << r.out;
    }
}

// A truncation of a big file with its pages in memory, begun just before the
// check: the file is already empty under its old time when it is read, and
// its new time comes only when the pages are dropped, which can take longer
// than the pause before a suspected damage is read again.
TEST_F(E2eTrust, AFileBeingTruncatedWhenACheckStartsIsNeverDamage) {
    const std::string big = tmp / "t/big";
    std::filesystem::create_directory(tmp / "t");
    {
        // Written a page at a time, which leaves the most cached pages to drop.
        const std::string page(4096, 'x');
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < (1 << 18); ++i) ASSERT_EQ(::write(fd, page.data(), page.size()), 4096);
        ::close(fd);
    }
    set_mtime(big, 1700000000);
    ASSERT_EQ(run({"-u", "-q", "t"}).status, 0);
    TruncationUnderWay truncation(big);
    truncation.wait_for_new_size();
    RunResult r = run({"t"});
    ASSERT_EQ(truncation.finish(), 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("DMG"), std::string::npos) << r.out;
}

// An interrupt with more workers than there were slots for temporary files
// once: every index is whole and no temporary file is left.
TEST_F(E2eTrust, InterruptWithHundredsOfWorkersLeavesNoTemporaryFile) {
    make_tree(3000, 1);
    for (int delay : {150, 400}) {
        SCOPED_TRACE("SIGINT after " + std::to_string(delay) + " ms");
        RunResult r = run({"-u", "-q", "-w", "400", "t"}, delay);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
        expect_indexes_whole();
    }
}

// Sets or clears the immutable attribute, under which nothing in a
// directory can be removed, also by root. False where it cannot be set.
bool set_immutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A run killed outright (SIGKILL, the OOM killer) leaves at most the moment's
// temporary file; an update removes what earlier runs left, of exactly its
// own name pattern, but never a file a concurrent run is writing (one it
// holds locked), and a check that only verifies removes nothing.
TEST_F(E2eTrust, DebrisOfKilledRunsIsRemovedByALaterUpdate) {
    make_tree(400, 2);
    for (int kill_ms : {30, 80, 150}) {
        run({"-u", "-q", "t"}, 0, kill_ms);
        EXPECT_LE(temporary_files().size(), 1u);
    }
    const std::vector<std::string> others = {
        "t/d0/..dorvex.tmp-0123456789ABCDEF",  "t/d0/..dorvex.tmp-0123456789abcde",
        "t/d0/..dorvex.tmp-0123456789abcdef0", "t/d0/..dorvex.tmp-0123456789abcdeg",
        "t/d0/.other.tmp-0123456789abcdef",    "t/d0/.dorvex.tmp-0123456789abcdef"};
    for (const std::string& name : others) write_file(tmp / name, "not ours");
    const std::string stale = "t/d0/..dorvex.tmp-0123456789abcdef";
    const std::string busy = "t/d1/..dorvex.tmp-fedcba9876543210";
    write_file(tmp / stale, "left by a killed run");
    write_file(tmp / busy, "being written");
    const int writer = ::open((tmp / busy).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    RunResult r = run({"-q", "t"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(tmp / stale));

    r = run({"-u", "-q", "t"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> expected;
    for (const std::string& name : others) expected.push_back(tmp / name);
    expected.push_back(tmp / busy);
    EXPECT_EQ(temporary_files(), sorted(expected));
    ::close(writer);
    expect_indexes_whole();

    r = run({"-u", "-q", "t"});
    EXPECT_EQ(r.status, 0) << r.out;
    expected.pop_back();
    EXPECT_EQ(temporary_files(), sorted(expected));

    // A stale file that cannot be removed is named in the report.
    write_file(tmp / stale, "left by a killed run");
    if (!set_immutable(tmp / stale, true)) GTEST_SKIP() << "no immutable attribute here";
    r = run({"-u", "-q", "t"});
    set_immutable(tmp / stale, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("EXC t/d0: remove stale temporary file '" + stale +
                         "': Operation not permitted" + END),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace dorvex::test
