// End-to-end: the built dorvex-restore on real trees. A tree is indexed with
// dorvex, files are damaged as a failing disk would (content changed, time
// kept), and dorvex-restore must put back exactly the verified good copies,
// leave everything else alone, and leave trees the next dorvex check passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

// Runs the built dorvex-restore in `cwd` with `args` and returns its standard output, standard
// error and exit status. The child's only environment is LANG=C.UTF-8, so output does not depend
// on the test runner's settings. Exit code 126 means chdir failed, and 127 means execv failed.
RunResult run_restore(const std::vector<std::string>& args, const std::string& cwd) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, descriptors 1 and 2 are pointed at the pipes' write ends, and then all four
    // original ends are closed, so only 1 and 2 stay open on the pipes.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
        // _exit rather than exit: the child is a copy of the test process and must not run its
        // atexit handlers or flush its stdio buffers.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::clearenv();
        ::setenv("LANG", "C.UTF-8", 1);
        // execv takes char*, but the strings are not changed, and `args` outlives the call.
        // argv[0] is the binary's path, and the list ends with nullptr.
        std::vector<char*> argv{const_cast<char*>(DORVEX_RESTORE_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(DORVEX_RESTORE_BIN, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends just above; otherwise reading the pipes would never
    // reach end of file after the child exits.
    RunResult result;
    detail::drain({{out[0], &result.out}, {err[0], &result.err}}, pid,
                  RunOptions{.kill_after_ms = 60000});
    result.status = detail::wait_status(pid);
    return result;
}

// Everything a restore could change about a tree: each entry's kind, bytes,
// mode, owner, link count and modification time to the nanosecond.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> state;
    // The iterator does not follow directory symlinks, and lstat reports links themselves, so a
    // snapshot never covers what a link points to. The root itself is not an entry.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("lstat");
        // Neither group nor inode is recorded, so a file replaced by rename compares equal when
        // every recorded field matches.
        std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_nlink) + " " + std::to_string(st.st_mtim.tv_sec) +
                        "." + std::to_string(st.st_mtim.tv_nsec);
        // Only regular files get a content hash; equal snapshots mean equal content unless
        // std::hash happens to collide.
        if (S_ISREG(st.st_mode))
            s += " " + std::to_string(std::hash<std::string>{}(read_file(e.path().string())));
        state[e.path().string()] = s;
    }
    return state;
}

const std::string BIG(300000, 'g');  // more than two copy blocks

class RestoreE2e : public TempDirTest {
  protected:
    void SetUp() override {
        // Times with nanoseconds, which the restored files must keep.
        make_files(tmp / "p", {{"top.txt", "top content"},
                               {"sub/big.bin", BIG},
                               {"sub/deep/small.txt", "small content"},
                               {"sub/keep.txt", "never touched"}});
        set_mtime(tmp / "p/sub/big.bin", 1700000000, 123456789);
        ASSERT_EQ(run_dorvex({"-u", "p"}, RunOptions{.cwd = tmp.path()}).status, 0);
        fs::copy(tmp / "p", tmp / "b",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Times of b's regular files are not left to fs::copy: each file, index files included,
        // takes its p counterpart's time to the nanosecond, so b's index entries are current for
        // b.
        for (const auto& e : fs::recursive_directory_iterator(tmp / "p"))
            if (e.is_regular_file()) {
                struct stat st;
                ::stat(e.path().c_str(), &st);
                std::string rel = fs::relative(e.path(), tmp / "p").string();
                set_mtime(tmp / ("b/" + rel), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            }
    }

    // Relative paths such as "p" and "b" resolve in the temporary directory, which is why the
    // expected output names files that way.
    RunResult restore(std::vector<std::string> args) { return run_restore(args, tmp.path()); }

    // The next check of p says nothing is damaged.
    void expect_check_clean() {
        const RunResult check = run_dorvex({"p"}, RunOptions{.cwd = tmp.path()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out.find("DMG"), std::string::npos) << check.out;
    }

    std::vector<std::string> temporary_files() const { return test::temporary_files(tmp.path()); }
};

TEST_F(RestoreE2e, MirrorWithSameLayoutRestoresEveryDamagedFileAndNothingElse) {
    // Owner, group and mode change before the damage, and b's copy keeps the originals, so the
    // checks afterwards show that the replacement took the damaged file's attributes.
    ASSERT_EQ(::chown((tmp / "p/sub/big.bin").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod((tmp / "p/sub/big.bin").c_str(), 0640), 0);
    damage_file(tmp / "p/sub/big.bin");
    damage_file(tmp / "p/sub/deep/small.txt");
    // Read after the damage, which keeps the time, so the restored file is compared against the
    // time the index recorded.
    struct stat before;
    ::stat((tmp / "p/sub/big.bin").c_str(), &before);
    const auto untouched = snapshot(tmp / "b");
    const std::string keep_before = snapshot(tmp / "p").at(tmp / "p/sub/keep.txt");

    const RunResult r = restore({"--from", "b", "p"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Sorted, so the check does not depend on the order in which the lines are printed.
    EXPECT_EQ(sorted(split_lines(r.out)),
              sorted({"fix p/sub/big.bin <- b/sub/big.bin",
                      "fix p/sub/deep/small.txt <- b/sub/deep/small.txt",
                      "2 damaged files: 2 restored, 0 not restored"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp / "p/sub/big.bin"), BIG);
    EXPECT_EQ(read_file(tmp / "p/sub/deep/small.txt"), "small content");

    struct stat after;
    ::stat((tmp / "p/sub/big.bin").c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced by rename, not written in place
    EXPECT_EQ(snapshot(tmp / "p").at(tmp / "p/sub/keep.txt"), keep_before);
    EXPECT_EQ(snapshot(tmp / "b"), untouched);  // the backup is only read
    EXPECT_TRUE(temporary_files().empty());
    expect_check_clean();

    // Nothing left to do: a second run finds no damage.
    const RunResult again = restore({"--from", "b", "p"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "no damaged files\n");
}

TEST_F(RestoreE2e, ReorganisedBackupIsSearchedByDigestWithCurrentOrStaleIndexes) {
    // The backup holds the files under other names and directories.
    fs::remove_all(tmp / "b");
    // decoy.bin has BIG's size but other bytes, so a match by size alone would pick it; its
    // current index entry records a different digest.
    make_files(tmp / "b", {{"moved/elsewhere.bin", BIG},
                           {"moved/other.txt", "small content"},
                           {"x/decoy.bin", std::string(BIG.size(), 'x')}});
    ASSERT_EQ(run_dorvex({"-u", "b"}, RunOptions{.cwd = tmp.path()}).status, 0);
    // Its index of x is current; that of moved goes stale (the times move).
    set_mtime(tmp / "b/moved/elsewhere.bin", 1800000000);
    set_mtime(tmp / "b/moved/other.txt", 1800000000);
    damage_file(tmp / "p/sub/big.bin");
    damage_file(tmp / "p/sub/deep/small.txt");

    const RunResult r = restore({"--from", "b", "p"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Sources are found by digest, not name: the stale entries under moved are hashed and match,
    // and the decoy does not.
    EXPECT_EQ(sorted(split_lines(r.out)), sorted({"fix p/sub/big.bin <- b/moved/elsewhere.bin",
                                                  "fix p/sub/deep/small.txt <- b/moved/other.txt",
                                                  "2 damaged files: 2 restored, 0 not restored"}));
    EXPECT_EQ(read_file(tmp / "p/sub/big.bin"), BIG);
    expect_check_clean();
}

TEST_F(RestoreE2e, NoGoodCopyLeavesTheFileAsItWas) {
    // The backup's copy is damaged as well, while its own index still vouches
    // for the good digest: the copy must fail verification, not be trusted.
    ASSERT_EQ(run_dorvex({"-u", "b"}, RunOptions{.cwd = tmp.path()}).status, 0);
    damage_file(tmp / "b/sub/big.bin");
    damage_file(tmp / "p/sub/big.bin");
    // Taken after both damages; the restore must leave p exactly as it is, bytes and times alike.
    const auto before = snapshot(tmp / "p");

    const RunResult r = restore({"--from", "b", "p"});
    // Status 1, as in each test here that leaves a damaged file unrestored.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nof p/sub/big.bin\n1 damaged file: 0 restored, 1 not restored\n");
    EXPECT_EQ(r.err, "dorvex-restore: p/sub/big.bin: no copy with the recorded digest in b\n");
    EXPECT_EQ(snapshot(tmp / "p"), before);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(RestoreE2e, LinksAreNeverWrittenThrough) {
    // A hard link: replacing one name would leave the other damaged.
    ASSERT_EQ(::link((tmp / "p/top.txt").c_str(), (tmp / "other-name.txt").c_str()), 0);
    damage_file(tmp / "p/top.txt");
    // A directory reached through a symbolic link, and a file that is one.
    make_files(tmp / "outside", {{"dir/f.txt", "outside file"}, {"g.txt", "linked file"}});
    fs::create_directory_symlink("../outside/dir", tmp / "p/linked");
    fs::create_symlink("../outside/g.txt", tmp / "p/g.txt");
    ASSERT_EQ(run_dorvex({"-u", "p"}, RunOptions{.cwd = tmp.path()}).status, 1);  // top.txt
    // b holds good copies of all three, so each refusal comes from the link checks and not from a
    // missing source.
    make_files(tmp / "b", {{"linked/f.txt", "outside file"}, {"g.txt", "linked file"}});
    // The targets outside p are damaged after indexing, so the files reached through p/linked and
    // p/g.txt read as damaged.
    damage_file(tmp / "outside/dir/f.txt");
    damage_file(tmp / "outside/g.txt");
    const auto before = snapshot(tmp.path() + "/outside");
    const auto p_before = snapshot(tmp / "p");

    const RunResult r = restore({"--from", "b", "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sorted(split_lines(r.out)),
              sorted({"nof p/top.txt", "nof p/linked/f.txt", "nof p/g.txt",
                      "3 damaged files: 0 restored, 3 not restored"}));
    EXPECT_EQ(sorted(split_lines(r.err)),
              sorted({"dorvex-restore: p/top.txt: has 2 hard links; restore it by hand so "
                      "that every name gets the copy",
                      "dorvex-restore: p/linked/f.txt: lies behind the symbolic link p/linked; "
                      "not written through it",
                      "dorvex-restore: p/g.txt: is a symbolic link; not written through it"}));
    // Nothing outside p changed, which a write through either link would have shown.
    EXPECT_EQ(snapshot(tmp.path() + "/outside"), before);
    EXPECT_EQ(snapshot(tmp / "p"), p_before);
}

TEST_F(RestoreE2e, DryRunChangesNothing) {
    damage_file(tmp / "p/sub/big.bin");
    damage_file(tmp / "p/top.txt");
    // Removing b's top.txt leaves that file without a source, so the dry run reports one file of
    // each kind.
    fs::remove(tmp / "b/top.txt");
    const auto before = snapshot(tmp.path());

    const RunResult r = restore({"--dry-run", "--from", "b", "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sorted(split_lines(r.out)),
              sorted({"fix p/sub/big.bin <- b/sub/big.bin", "nof p/top.txt",
                      "2 damaged files: 1 to restore, 1 not restored (dry run: nothing "
                      "changed)"}));
    // The snapshot of the whole temporary directory covers p, b and any stray temporary file.
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(RestoreE2e, JsonLinesCarryNamesAsTheIndexWritesThem) {
    make_files(tmp / "p", {{"n\xff.bin", "odd name"}});
    ASSERT_EQ(run_dorvex({"-u", "p"}, RunOptions{.cwd = tmp.path()}).status, 0);
    make_files(tmp / "b", {{"n\xff.bin", "odd name"}});
    damage_file(tmp / "p/n\xff.bin");
    damage_file(tmp / "p/top.txt");
    fs::remove(tmp / "b/top.txt");

    const RunResult r = restore({"--json", "--from", "b", "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // This is the prefix both file lines share before the digest value; the digest itself is not
    // checked.
    const std::string odd_digest = "\"algorithm\":\"blake3\",\"digest\":\"";
    // Sorting orders the lines fix, nof, sum by their code, so the indexes below are fixed.
    const std::vector<std::string> lines = sorted(split_lines(r.out));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string fix_start =
        "{\"code\":\"fix\",\"path\":\"p/n\\udcff.bin\",\"source\":\"b/n\\udcff.bin\"," + odd_digest;
    EXPECT_EQ(lines[0].rfind(fix_start, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("{\"code\":\"nof\",\"path\":\"p/top.txt\"," + odd_digest, 0), 0u)
        << lines[1];
    // The reason follows the digest and closes the object.
    EXPECT_NE(lines[1].find("\",\"reason\":\"no copy with the recorded digest in b\"}"),
              std::string::npos);
    EXPECT_EQ(lines[2],
              "{\"code\":\"sum\",\"damaged\":2,\"restored\":1,\"not_restored\":1,\"errors\":0,"
              "\"dry_run\":false}");
}

TEST_F(RestoreE2e, FullDiskLeavesTheDamagedFileAndNoTemporary) {
    // Without root, or where the mount fails, the test is skipped rather than failed.
    if (!is_root()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string mnt = tmp / "small";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Detaches the mount when the test ends, including when a failed ASSERT returns early.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    make_files(mnt + "/p", {{"big.bin", BIG}});
    ASSERT_EQ(run_dorvex({"-u", "small/p"}, RunOptions{.cwd = tmp.path()}).status, 0);
    // Fill the disk so that the copy cannot be written.
    write_file(mnt + "/filler", std::string(512 * 1024 - BIG.size() - 8192, 'f'));
    // The filler above plus the existing big.bin use all but 8192 bytes of the 512 KiB, far less
    // free space than a 300000-byte copy needs.
    damage_file(mnt + "/p/big.bin");
    const auto before = snapshot(mnt + "/p");

    // b/sub holds the good big.bin from SetUp and lies outside the small mount, so space is the
    // only obstacle.
    const RunResult r = restore({"--from", "b/sub", "small/p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nof small/p/big.bin\n1 damaged file: 0 restored, 1 not restored, 1 error\n");
    EXPECT_NE(r.err.find("small/p/big.bin: write 'small/p/big.bin': No space left on device"),
              std::string::npos)
        << r.err;
    // The damaged file and its index stay as they were, and no partly written temporary remains.
    EXPECT_EQ(snapshot(mnt + "/p"), before);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(RestoreE2e, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts, err_ends;
    };
    // Each case gives the status, the start of stdout and the end of stderr; an empty string
    // matches any output.
    const Case cases[] = {
        {{}, 0, "usage: dorvex-restore [-h] [--from BACKUP]", ""},
        {{"-h", "p"}, 0, "usage: dorvex-restore", ""},
        {{"p"}, 2, "", "dorvex-restore: error: the following arguments are required: --from\n"},
        {{"--from=", "p"}, 2, "", "dorvex-restore: error: argument --from: expected a directory\n"},
        {{"--from", "b", "--bogus", "p"},
         2,
         "",
         "dorvex-restore: error: unrecognized arguments: --bogus\n"},
        {{"--from", "b", "--index-name", "x", "p"},
         1,
         "",
         "dorvex-restore: The index filename must start with a dot!\n"},
        {{"--from", "missing", "p"},
         1,
         "",
         "dorvex-restore: open directory 'missing': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = restore(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
        // rfind(x, 0) == 0 tests that the output starts with x.
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        // The size test comes first, so compare never starts before the beginning of err.
        EXPECT_TRUE(
            r.err.size() >= c.err_ends.size() &&
            r.err.compare(r.err.size() - c.err_ends.size(), c.err_ends.size(), c.err_ends) == 0)
            << r.err;
    }
}

}  // namespace
}  // namespace dorvex::test
