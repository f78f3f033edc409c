// End-to-end: the everyday settings a user changes, each carried through a
// first run that writes indexes and a second run that reads them back:
// the algorithm for new files, skipping linked directories, other names for
// the index and the ignore file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

const std::string END = "\x1b[0m\x1b[0K\n";
const std::string RED = "\x1b[31m";

class E2eModes : public TempDirTest {
  protected:
    RunResult run(const std::vector<std::string>& args) {
        return run_dorvex(args, RunOptions{.cwd = tmp.path()});
    }

    // Status lines sorted (directories are checked in parallel), summary kept.
    static std::string sorted_lines(const std::string& out) {
        const std::size_t at = out.find("Processed ");
        std::vector<std::string> lines = lines_with_ends(out.substr(0, at));
        std::sort(lines.begin(), lines.end());
        std::string joined;
        for (const std::string& line : lines) joined += line;
        return joined + (at == std::string::npos ? "" : out.substr(at));
    }
};

// Digests from md5sum and sha512sum of "alpha"; the integrity hash is the MD5
// of the "idx" object as written.
TEST_F(E2eModes, OtherAlgorithmsAreWrittenAndVerifiedByTheNextRun) {
    struct Case {
        std::string algo;
        std::string digest;
        std::string idx_hash;
    };
    for (const Case& c : std::vector<Case>{
             {"md5", "2c1743a391305fbf367df8e4f069f9f9", "3f9624d08cc13d095bfbdbd733338e53"},
             {"sha512",
              "ba3ce58667ca9b12b3c0cdcc4da57f9962aeca7065c43a7d9c027332fdb9f0bbcf69004286880fe3d8f"
              "3fd8f03ddffd7485fd94c9d3a38618ea10691d8d6a7fa",
              "067b68469ed9367417aa79c31834afb5"}}) {
        SCOPED_TRACE(c.algo);
        fs::remove_all(tmp / "t");
        make_files(tmp / "t", {{"a", "alpha"}});

        RunResult r = run({"--algo", c.algo, "-u", "t"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(tmp / "t/.dorvex"),
                  "{\"v\":2,\"idx\":{\"a\":{\"mod\":1700000000000,\"a\":\"" + c.algo +
                      "\",\"h\":\"" + c.digest + "\"}},\"idx_hash\":\"" + c.idx_hash + "\"}");

        // A verify with the default algorithm keeps each file's own one.
        r = run({"t"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Processed 1 file in readonly mode.\n");

        damage_file(tmp / "t/a");
        r = run({"t"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, RED + "DMG t/a" + END + "Processed 1 file in readonly mode.\n");
    }
}

TEST_F(E2eModes, SkipSymlinksLeavesLinkedDirectoriesButHashesLinkedFiles) {
    make_files(tmp / "t", {{"a", "alpha"}});
    make_files(tmp / "elsewhere", {{"x", "linked"}});
    fs::create_directory_symlink("../elsewhere", tmp / "t/dir");
    fs::create_symlink("../elsewhere/x", tmp / "t/file");

    RunResult r = run({"-s", "-u", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.out),
              "new t/a" + END + "new t/file" + END +
                  "Processed 2 files.\n- 1 directory was updated\n"
                  "- 2 file hashes were added\n- 0 file hashes were updated\n");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/.dorvex"));

    r = run({"-s", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processed 2 files in readonly mode.\n");

    // Without -s the linked directory is checked under the link's path.
    r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "new t/dir/x" + END +
                  "Processed 3 files in readonly mode.\n"
                  "No changes were made (specify -u to update):\n"
                  "- 1 file would have been added and\n- 0 files would have been updated.\n");
}

TEST_F(E2eModes, OtherIndexAndIgnoreNamesReplaceTheDefaultOnes) {
    make_files(tmp / "t", {{"a", "alpha"}, {"skip.tmp", "temporary"}, {"keep.tmp", "kept"}});
    write_file(tmp / "t/.rules", "skip.tmp\n");
    write_file(tmp / "t/.dorvexignore", "*\n");  // only a hidden file now

    const std::vector<std::string> names = {"--index-name", ".sums", "--ignore-name", ".rules"};
    std::vector<std::string> args = names;
    args.insert(args.end(), {"-u", "t"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(r.out),
              "new t/a" + END + "new t/keep.tmp" + END +
                  "Processed 2 files.\n- 1 directory was updated\n"
                  "- 2 file hashes were added\n- 0 file hashes were updated\n");
    EXPECT_TRUE(fs::exists(tmp / "t/.sums"));
    EXPECT_FALSE(fs::exists(tmp / "t/.dorvex"));

    args = names;
    args.push_back("t");
    r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processed 2 files in readonly mode.\n");

    // Under the default names the same tree has no index and ignores all.
    r = run({"-v", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.out), "ign t/a" + END + "ign t/keep.tmp" + END + "ign t/skip.tmp" +
                                       END + "Processed 0 files in readonly mode.\n");
}

}  // namespace
}  // namespace dorvex::test
