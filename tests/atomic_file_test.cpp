/*
 * Tests AtomicFile, which writes a target by filling a temporary file and renaming it over the
 * target. The checks cover exact content, the temporary's name and place, and the mode and owner
 * of the result. They also cover symlinks and moved directories, and failures at create, write,
 * rename and clean-up. Other cases exercise the table of files in flight, which remove_in_flight
 * and close_for_exit empty from signal handlers and while other threads write. is_temp_name_of and
 * remove_stale decide which leftover names count as debris.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "open_temp_dir.h"
#include "platform/error.h"
#include "test_util.h"

namespace dorvex {
namespace {

using test::read_file;
using test::write_file;

using test::expect_system_error;
using test::names_in;

// Most cases look at the named temporary file, which is what file systems
// without unnamed files get; UnnamedAtomicFileTest has the other way.
class AtomicFileTest : public test::OpenTempDirTest {
  protected:
    // use_unnamed_files is process-wide. The fixture turns it off for its cases and sets it back
    // to true when each case ends.
    AtomicFileTest() { AtomicFile::use_unnamed_files(false); }
    ~AtomicFileTest() override { AtomicFile::use_unnamed_files(true); }
};

TEST_F(AtomicFileTest, CreatesAndReplacesWithExactBytesAndNoLeftovers) {
    std::string big(1 << 20, '\0');
    // i * 7 % 256 gives bytes that change from one offset to the next, so a dropped or shifted
    // block shows as a mismatch.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
    const std::string target = tmp / ".dorvex";
    // The contents cover text, an embedded NUL and 0xFF, 1 MiB and empty. Each replaces the last,
    // and after each write only the target remains.
    for (const std::string& content :
         {std::string("first"), std::string("a\0\xFF\n", 4), big, std::string()}) {
        AtomicFile::write(at(".dorvex"), content);
        EXPECT_EQ(read_file(target), content);
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{".dorvex"});
    }
}

TEST_F(AtomicFileTest, TemporaryFileIsHiddenBesideTheTargetWithARandomName) {
    AtomicFile a(at("index"));
    AtomicFile b(at("index"));
    const std::string prefix = tmp / ".index.tmp-";
    EXPECT_EQ(a.temp_path().substr(0, prefix.size()), prefix);
    // Exactly 16 characters follow the prefix, and two files for one target draw different ones.
    // The temporary exists as a regular file as soon as the object is made.
    EXPECT_EQ(a.temp_path().size(), prefix.size() + 16);
    EXPECT_NE(a.temp_path(), b.temp_path());
    EXPECT_TRUE(std::filesystem::is_regular_file(a.temp_path()));
}

TEST_F(AtomicFileTest, WorksForARelativeBareNameAndAVeryLongName) {
    // With a 255-byte target the temporary name keeps only part of it, as the debris case below
    // checks.
    const std::string long_name(255, 'n');
    AtomicFile::write(at(long_name), "long");
    EXPECT_EQ(read_file(tmp / long_name), "long");

    {
        test::WorkingDirectory in(tmp.path());
        // An AT_FDCWD directory with an empty path resolves the bare name against the working
        // directory that WorkingDirectory sets for this block.
        AtomicFile::write(DirRef{AT_FDCWD, ""}.at("bare"), "relative");
    }
    EXPECT_EQ(read_file(tmp / "bare"), "relative");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"bare", long_name}));
}

TEST_F(AtomicFileTest, ASymlinkAtTheTargetIsReplacedNotWrittenThrough) {
    write_file(tmp / "elsewhere", "precious");
    ASSERT_EQ(::symlink("elsewhere", (tmp / "index").c_str()), 0);
    // The rename replaces the link itself, so the file it pointed to keeps its bytes.
    AtomicFile::write(at("index"), "new index");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp / "index"));
    EXPECT_EQ(read_file(tmp / "index"), "new index");
    EXPECT_EQ(read_file(tmp / "elsewhere"), "precious");
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
    write_file(tmp / "index/keep", "old");
    // A directory at the target makes the final rename fail with EISDIR. The directory and its
    // contents stay, and the temporary is gone.
    expect_system_error([&] { AtomicFile::write(at("index"), "new"); },
                        "rename '" + tmp / "index" + "': Is a directory");
    EXPECT_EQ(read_file(tmp / "index/keep"), "old");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
}

TEST_F(AtomicFileTest, MissingDirectoryFailsAtCreate) {
    // With no parent directory the first step, creating the temporary, fails, so nothing is made.
    expect_system_error([&] { AtomicFile::write(at("missing/index"), "new"); },
                        "create '" + tmp / "missing/index" + "': No such file or directory");
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// A file-size limit makes write(2) fail part-way, also for root.
class FileSizeLimit {
  public:
    // Lowers only the soft limit. With SIGXFSZ ignored, a write past the limit fails with EFBIG
    // instead of ending the process. The destructor restores the limit and the old handler.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        _old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _saved;
        lowered.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        ::signal(SIGXFSZ, _old_handler);
    }

  private:
    rlimit _saved;
    sighandler_t _old_handler;
};

TEST_F(AtomicFileTest, FailedWriteKeepsTheOldContentAndRemovesTheTemporaryFile) {
    write_file(tmp / "index", "old content");
    {
        FileSizeLimit limit(1000);
        // 5000 bytes against a 1000-byte limit fail part-way. The limit is lifted at the end of
        // this block, before the checks read files.
        expect_system_error([&] { AtomicFile::write(at("index"), std::string(5000, 'x')); },
                            "write '" + tmp / "index" + "': File too large");
    }
    EXPECT_EQ(read_file(tmp / "index"), "old content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
}

TEST_F(AtomicFileTest, WritesInAnOpenDirectoryWhateverItsPathLeadsToNow) {
    std::filesystem::create_directory(tmp / "d");
    std::filesystem::create_directory(tmp / "decoy");
    write_file(tmp / "d/index", "old");
    ::chmod((tmp / "d/index").c_str(), 0640);
    // The directory is opened first, then renamed away and its old name pointed at a decoy. The
    // write through the descriptor must still land in the moved directory, keep 0640 and leave the
    // decoy empty.
    const FileDescriptor d = open_directory(tmp / "d");
    std::filesystem::rename(tmp / "d", tmp / "moved");
    std::filesystem::create_directory_symlink("decoy", tmp / "d");
    AtomicFile::write(DirRef{d.get(), "d"}.at("index"), "new");
    EXPECT_EQ(read_file(tmp / "moved/index"), "new");
    EXPECT_EQ(names_in(tmp / "moved"), std::vector<std::string>{"index"});
    EXPECT_TRUE(names_in(tmp / "decoy").empty());
    struct stat st;
    ASSERT_EQ(::stat((tmp / "moved/index").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Errors name the path given for messages.
    expect_system_error(
        [&] {
            // Descriptor -1 gives EBADF; the message shows "d/index", the path built from the
            // DirRef.
            AtomicFile::write(DirRef{-1, "d"}.at("index"), "x");
        },
        "create 'd/index': Bad file descriptor");
}

TEST_F(AtomicFileTest, ANewFileHasTheModeAPlainCreateGivesUnderTheUmask) {
    // For each umask the new file must match a plain 0666 create: for example, umask 027 gives
    // 0640 and 077 gives 0600.
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
        const mode_t saved = ::umask(mask);
        const std::string plain = tmp / "plain";
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::close(fd);
        ::chmod(plain.c_str(), 0666 & ~mask);  // in case it existed with another mode
        // Removed so each round creates a new target instead of keeping the last round's mode.
        std::filesystem::remove(tmp / "index");
        AtomicFile::write(at("index"), "new");
        ::umask(saved);
        struct stat a, b;
        ASSERT_EQ(::stat(plain.c_str(), &a), 0);
        ASSERT_EQ(::stat((tmp / "index").c_str(), &b), 0);
        EXPECT_EQ(b.st_mode & 07777, a.st_mode & 07777) << "umask " << mask;
        EXPECT_EQ(b.st_mode & 07777, 0666 & ~mask);
    }
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsModeOwnerAndGroup) {
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0777}}) {
        std::filesystem::remove(tmp / "index");  // a user may not write over 0444
        write_file(tmp / "index", "old");
        ASSERT_EQ(::chmod((tmp / "index").c_str(), mode), 0);
        AtomicFile::write(at("index"), "new");
        struct stat st;
        ASSERT_EQ(::stat((tmp / "index").c_str(), &st), 0);
        // Each of the four modes survives the replacement, including read-only 0444 and 0777.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // Set-id bits are not passed on.
    ASSERT_EQ(::chmod((tmp / "index").c_str(), 06640), 0);
    // 06640 comes back as 0640: the set-user-ID and set-group-ID bits are dropped.
    AtomicFile::write(at("index"), "new");
    struct stat st;
    ASSERT_EQ(::stat((tmp / "index").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    if (!test::is_root()) GTEST_SKIP() << "only root may give a file to another owner";
    // Root rewriting a user's index gives it back to that user.
    ASSERT_EQ(::chown((tmp / "index").c_str(), 1234, 5678), 0);
    // After root's write, uid 1234, gid 5678 and mode 0640 must all carry over.
    AtomicFile::write(at("index"), "newer");
    ASSERT_EQ(::stat((tmp / "index").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(tmp / "index"), "newer");
}

TEST_F(AtomicFileTest, UncommittedFileIsRemovedAndTheTargetUntouched) {
    write_file(tmp / "index", "old");
    {
        AtomicFile file(at("index"));
        file.append("half of it");
        // While uncommitted, the temporary sits beside the target, two names in all. Leaving the
        // scope without a commit removes it.
        EXPECT_EQ(names_in(tmp.path()).size(), 2u);
    }
    EXPECT_EQ(read_file(tmp / "index"), "old");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
}

TEST_F(AtomicFileTest, AppendsAccumulate) {
    AtomicFile file(at("index"));
    file.append("one ");
    // An empty append adds nothing. After commit the object is spent, and both append and commit
    // throw SystemError.
    file.append("");
    file.append("two");
    file.commit();
    EXPECT_EQ(read_file(tmp / "index"), "one two");
    EXPECT_THROW(file.append("more"), SystemError);
    EXPECT_THROW(file.commit(), SystemError);
}

TEST_F(AtomicFileTest, RemoveInFlightUnlinksPendingFilesAndTheirCommitFails) {
    write_file(tmp / "index", "old");
    AtomicFile file(at("index"));
    file.append("new");
    // Unlinks the pending temporary. The later commit fails at its rename with ENOENT, and the
    // message names the target, not the temporary.
    AtomicFile::remove_in_flight();
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
    expect_system_error([&] { file.commit(); },
                        "rename '" + tmp / "index" + "': No such file or directory");
    EXPECT_EQ(read_file(tmp / "index"), "old");
    // The table's slots are free again: later writes go on as usual.
    AtomicFile::write(at("index"), "newer");
    EXPECT_EQ(read_file(tmp / "index"), "newer");
}

// However many files are in flight, each is listed: an interrupt handler
// removes them all.
TEST_F(AtomicFileTest, EveryFileInFlightIsListedHoweverManyThereAre) {
    std::vector<std::unique_ptr<AtomicFile>> files;
    // 600 temporaries for one target; one remove_in_flight call must unlink every one of them.
    for (int i = 0; i < 600; ++i) files.push_back(std::make_unique<AtomicFile>(at("index")));
    EXPECT_EQ(names_in(tmp.path()).size(), 600u);
    AtomicFile::remove_in_flight();
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST_F(AtomicFileTest, ManyFilesInFlightStillWork) {
    std::vector<std::unique_ptr<AtomicFile>> files;
    const std::size_t n = 300;
    for (std::size_t i = 0; i < n; ++i) {
        // 300 files are in flight at once, each with its own target, then committed in order.
        files.push_back(std::make_unique<AtomicFile>(at("f" + std::to_string(i))));
        files.back()->append(std::to_string(i));
    }
    for (auto& f : files) f->commit();
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(read_file(tmp / ("f" + std::to_string(i))), std::to_string(i));
    EXPECT_EQ(names_in(tmp.path()).size(), n);
}

void interrupt_handler(int) {
    // Runs inside the signal handler. _exit skips destructors and atexit work, and status 7 tells
    // the parent that the handler ended the child.
    AtomicFile::remove_in_flight();
    ::_exit(7);
}

TEST_F(AtomicFileTest, AnInterruptHandlerRemovesTheFileBeingWritten) {
    write_file(tmp / "index", "old");
    // The signal is raised in a forked child, so the handler's _exit does not end the test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGINT, interrupt_handler);
        AtomicFile file(at("index"));
        file.append("new");
        ::raise(SIGINT);
        ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
    EXPECT_EQ(read_file(tmp / "index"), "old");
}

TEST_F(AtomicFileTest, ThreadsWriteAtTheSameTimeAsAnInterruptHandlerRuns) {
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                try {
                    // ENOENT is the one failure expected: remove_in_flight took the temporary
                    // before its rename. Any other code counts as unexpected.
                    AtomicFile::write(at("t" + std::to_string(t)), std::to_string(i));
                } catch (const SystemError& e) {
                    // The handler took this one's temporary file away.
                    if (e.code() != ENOENT) ++unexpected;
                }
            }
        });
    }
    // The main thread empties the table 200 times while the four writers run.
    for (int i = 0; i < 200; ++i) AtomicFile::remove_in_flight();
    for (auto& th : threads) th.join();
    EXPECT_EQ(unexpected, 0);
    // Whatever got through holds one whole write; no temporary file is left.
    for (const std::string& name : names_in(tmp.path())) {
        // A leftover temporary would have a longer name than the two-character t0 to t3.
        ASSERT_EQ(name.size(), 2u) << name;
        const std::string got = read_file(tmp / name);
        EXPECT_TRUE(!got.empty() && std::stoi(got) >= 0 && std::stoi(got) < 50) << got;
    }
    // Without interference every thread's last write stands.
    threads.clear();
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                AtomicFile::write(at("t" + std::to_string(t)), std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(read_file(tmp / ("t" + std::to_string(t))), "49");
}

// A child with hundreds of writer threads takes the interrupt while they
// create, write and rename: renames under way finish, the rest is removed,
// no temporary file stays, and every target holds one whole write.
TEST_F(AtomicFileTest, AnInterruptAmongHundredsOfWritersLeavesNoTemporaryFile) {
    // Three delays let the exit land at different stages of the writers' create, write and rename
    // loops.
    for (int delay_ms : {2, 20, 60}) {
        SCOPED_TRACE(delay_ms);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<std::thread> writers;
            for (int t = 0; t < 300; ++t)
                writers.emplace_back([this, t] {
                    for (int i = 0;; ++i) {
                        try {
                            AtomicFile::write(at("t" + std::to_string(t)), std::to_string(i));
                        } catch (const SystemError&) {
                        }
                    }
                });
            ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
            // Runs while the writers are still active; _exit follows without joining them.
            AtomicFile::close_for_exit();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Temporaries start with a dot and targets with 't'. Each survivor must hold only digits,
        // and is removed so the next delay starts empty.
        for (const std::string& name : names_in(tmp.path())) {
            EXPECT_EQ(name[0], 't') << name;
            const std::string got = read_file(tmp / name);
            EXPECT_TRUE(!got.empty() && got.find_first_not_of("0123456789") == std::string::npos)
                << name << ": " << got;
            std::filesystem::remove(tmp / name);
        }
    }
}

// The clean-up of a failed write that cannot remove its temporary file
// names the file left behind.
TEST_F(AtomicFileTest, AFailedCleanUpNamesTheFileLeftBehind) {
    std::filesystem::create_directory(tmp / "d");
    // The temporary is made before the directory turns immutable. The failed write cannot unlink
    // it, so the error reports the write failure and the file left behind with EPERM.
    AtomicFile file(at("d/index"));
    const std::string left = file.temp_path();
    // Sets or clears FS_IMMUTABLE_FL through ioctl. It returns false when the open or either ioctl
    // fails, which skips the case.
    const auto immutable = [&](bool on) {
        const int fd = ::open((tmp / "d").c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    };
    if (!immutable(true)) GTEST_SKIP() << "no immutable attribute here";
    {
        FileSizeLimit limit(1000);
        expect_system_error([&] { file.append(std::string(5000, 'x')); },
                            "write '" + tmp / "d/index" +
                                "': File too large; the temporary file '" + left +
                                "' is left behind: Operation not permitted");
    }
    // Cleared so the directory can be removed later; the temporary is still there.
    immutable(false);
    EXPECT_TRUE(std::filesystem::exists(left));
}

// Debris is a temporary file of exactly the pattern that nobody holds
// locked and that is still the file under its name; anything else stays.
TEST_F(AtomicFileTest, OnlyStaleTemporaryFilesOfTheExactPatternAreRemoved) {
    struct Case {
        std::string name;
        bool matches;
    };
    // Only "." + target + ".tmp-" + 16 lowercase hex digits matches. Uppercase digits or TMP, 15
    // or 17 digits, a 'g', a missing dash or another target name do not.
    const Case names[] = {
        {"..dorvex.tmp-0123456789abcdef", true},  {"..dorvex.tmp-0123456789ABCDEF", false},
        {"..dorvex.tmp-0123456789abcde", false},  {"..dorvex.tmp-0123456789abcdef0", false},
        {".dorvex.tmp-0123456789abcdef", false},  {"..dorvexx.tmp-0123456789abcdef", false},
        {"..dorvex.tmp-0123456789abcdeg", false}, {"..dorvex.tmp0123456789abcdef0", false},
        {"..dorvex.TMP-0123456789abcdef", false},
    };
    for (const Case& c : names)
        EXPECT_EQ(AtomicFile::is_temp_name_of(c.name, ".dorvex"), c.matches) << c.name;
    // The part of a very long name that the temporary name keeps.
    const std::string long_name = "." + std::string(254, 'n');
    AtomicFile long_file(at(long_name));
    const std::string long_temp = std::filesystem::path(long_file.temp_path()).filename();
    // The temporary of a 255-character target keeps only part of its name, and is_temp_name_of
    // must still recognise it.
    EXPECT_TRUE(AtomicFile::is_temp_name_of(long_temp, long_name)) << long_temp;

    const std::string stale = "..dorvex.tmp-0123456789abcdef";
    const FileRef stale_file = at(stale);
    write_file(tmp / stale, "left behind");
    // A plain file matching the pattern is removed once; the second call finds nothing and returns
    // false.
    EXPECT_TRUE(AtomicFile::remove_stale(stale_file));
    EXPECT_FALSE(std::filesystem::exists(tmp / stale));
    EXPECT_FALSE(AtomicFile::remove_stale(stale_file));  // gone: nothing to do

    // A writer's file, locked from before it has its name, stays; so do a
    // link and a directory of that name.
    {
        AtomicFile writing(at(".dorvex"));
        const std::string name = std::filesystem::path(writing.temp_path()).filename();
        // A file held by a live writer is not debris even though its name matches; the writer then
        // commits as usual.
        EXPECT_FALSE(AtomicFile::remove_stale(at(name)));
        EXPECT_TRUE(std::filesystem::exists(tmp / name));
        writing.append("new");
        writing.commit();
    }
    ASSERT_EQ(::symlink("elsewhere", (tmp / stale).c_str()), 0);
    // A symlink, and then a directory, under the pattern name are left alone, and remove_stale
    // returns false.
    EXPECT_FALSE(AtomicFile::remove_stale(stale_file));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / stale));
    std::filesystem::remove(tmp / stale);
    std::filesystem::create_directory(tmp / stale);
    EXPECT_FALSE(AtomicFile::remove_stale(stale_file));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / stale));
}

// Where the file system has unnamed files, nothing is named until the
// rename: a process killed while writing leaves nothing behind.
class UnnamedAtomicFileTest : public test::OpenTempDirTest {};

// With unnamed files temp_path is empty and only the target is visible before the commit; the
// replaced file keeps 0640.
TEST_F(UnnamedAtomicFileTest, NothingIsNamedUntilTheRename) {
    write_file(tmp / "index", "old");
    ::chmod((tmp / "index").c_str(), 0640);
    {
        AtomicFile file(at("index"));
        file.append("new content");
        EXPECT_EQ(file.temp_path(), "");
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
        file.commit();
    }
    EXPECT_EQ(read_file(tmp / "index"), "new content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});
    struct stat st;
    ASSERT_EQ(::stat((tmp / "index").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Dropped without a commit, or interrupted: nothing to remove.
    {
        AtomicFile file(at("index"));
        file.append("half");
        // Nothing named is in flight, so dropping the file leaves the committed target as it was.
        AtomicFile::remove_in_flight();
    }
    EXPECT_EQ(read_file(tmp / "index"), "new content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"index"});

    // A new file gets the mode a plain create gives; a link at the target
    // is replaced, not written through.
    const mode_t saved = ::umask(027);
    // Under umask 027 a new file gets 0640, as a plain 0666 create would.
    AtomicFile::write(at("fresh"), "x");
    ::umask(saved);
    ASSERT_EQ(::stat((tmp / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    write_file(tmp / "elsewhere", "precious");
    ASSERT_EQ(::symlink("elsewhere", (tmp / "link").c_str()), 0);
    AtomicFile::write(at("link"), "replaced");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp / "link"));
    EXPECT_EQ(read_file(tmp / "elsewhere"), "precious");
}

}  // namespace
}  // namespace dorvex
