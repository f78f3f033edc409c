// The directory workers, run as the driver runs them over real trees: what is
// walked, what is dropped, how errors end one directory and no more, links
// and loops, and that many workers lose or double no event.
#include "core/index_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hashfile.h"
#include "core/walk.h"
#include "engine_events.h"
#include "test_util.h"

namespace dorvex {
namespace {

using test::read_file;
using test::write_file;

using test::drain;

using test::sorted;

// Status events only, sorted: the order across directories is not defined.
std::vector<std::string> statuses(const std::vector<std::string>& events) {
    return sorted(test::statuses_of(events));
}

std::size_t hits(const std::vector<std::string>& events) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(),
                      [](const std::string& e) { return e.rfind("hit ", 0) == 0; }));
}

// A whole run as the driver makes it, the events read afterwards.
std::vector<std::string> walk(Settings settings, const std::vector<std::string>& roots,
                              int workers = 5) {
    // The settings are taken by value, so each test can set the worker count without touching the
    // shared presets below.
    settings.num_workers = workers;
    // Each run gets a fresh Context. drain is called only after walk has returned, so every worker
    // has finished posting and the event list is complete.
    Context context(settings);
    dorvex::walk(context, roots);
    return drain(context);
}

// VERIFY is the default settings: files are reported and hashed but no index is written, so no
// "iup " event appears in its runs.
const Settings VERIFY{};
const Settings UPDATE{.update = true};
const Settings SHOW_IGNORED{.show_ignored_only = true};

using Names = std::vector<std::string>;

// An index that lists no files, used where a test needs an existing index that reads without
// error.
const std::string EMPTY_INDEX = R"({"v":2,"idx":{},"idx_hash":"99914b932bd37a50b983c5e7c90ae93b"})";

// The tests work in the temporary directory so that paths read as typed.
class IndexThreadTest : public test::InTempDirTest {
  protected:
    // Every test builds its tree under "t" inside the temporary directory.
    void SetUp() override { std::filesystem::create_directory("t"); }

    static void link(const std::string& target, const std::string& path) {
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    }
};

// Each failing root gives exactly one EXC event naming that root, and the remaining roots are
// still walked: "t" still reports a.txt.
TEST_F(IndexThreadTest, ARootThatIsMissingOrAFileIsOneErrorAndTheOthersAreWalked) {
    write_file("t/a.txt", "alpha");
    write_file("./plain.txt", "x");
    EXPECT_EQ(
        statuses(walk(VERIFY, {"missing", "t", "plain.txt"})),
        sorted({"EXC missing: open directory 'missing': No such file or directory",
                "EXC plain.txt: open directory 'plain.txt': Not a directory", "new t/a.txt"}));
}

// Even with update on, a tree holding only an empty subdirectory posts no event and creates an
// index neither in "t" nor in "t/empty".
TEST_F(IndexThreadTest, AnEmptyDirectoryPostsNothingAndGetsNoIndex) {
    std::filesystem::create_directory("t/empty");
    EXPECT_TRUE(walk(UPDATE, {"t"}).empty());
    EXPECT_FALSE(std::filesystem::exists("t/.dorvex"));
    EXPECT_FALSE(std::filesystem::exists("t/empty/.dorvex"));
}

// The first update writes one index each in "t" and "t/s", so there are two "iup " events. The
// second run finds both files "ok". The verify run reports the added c.txt as new but writes
// nothing, so no "iup " follows.
TEST_F(IndexThreadTest, UpdateIndexOncePerWrittenIndexWithAnEmptyPath) {
    write_file("t/a.txt", "alpha");
    write_file("t/s/b.txt", "beta");
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})),
              sorted({"iup ", "iup ", "new t/a.txt", "new t/s/b.txt"}));
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})), sorted({"ok  t/a.txt", "ok  t/s/b.txt"}));
    write_file("t/s/c.txt", "gamma");
    EXPECT_EQ(statuses(walk(VERIFY, {"t"})),
              sorted({"ok  t/a.txt", "ok  t/s/b.txt", "new t/s/c.txt"}));
}

// Under update only a.txt is checked, and only one index is written, in "t".
TEST_F(IndexThreadTest, DotEntriesAreNeverCheckedAndOnlyShownAsIgnored) {
    write_file("t/a.txt", "alpha");
    write_file("t/.hidden", "h");
    write_file("t/.cache/x.txt", "x");
    write_file("t/.dorvexignore", "# nothing\n");
    write_file("t/.dorvex", EMPTY_INDEX);
    write_file("t/.idx", EMPTY_INDEX);
    const auto events = walk(UPDATE, {"t"});
    EXPECT_EQ(statuses(events), sorted({"iup ", "new t/a.txt"}));
    // One hashed file gives two hit events, so 2 means a.txt alone was hashed and no dot entry was
    // read.
    EXPECT_EQ(hits(events), 2u);  // a.txt's block and file

    // Show-ignored lists the dot entries but not ".dorvexignore" or the index under its configured
    // name. Once the index name is set to ".idx", ".dorvex" is listed in its place and ".idx" is
    // hidden.
    EXPECT_EQ(statuses(walk(SHOW_IGNORED, {"t"})),
              sorted({"ign t/.hidden", "ign t/.cache", "ign t/.idx"}));
    // Only the configured names are the system's own files.
    EXPECT_EQ(statuses(walk(Settings{.show_ignored_only = true, .index_filename = ".idx"}, {"t"})),
              sorted({"ign t/.hidden", "ign t/.cache", "ign t/.dorvex"}));
}

// Show-ignored mode reads ignore files and indexes but hashes no file and writes no index. The
// damaged index in "t/s" is reported as EIX instead of ending the run. The ignored directory
// "skip" is named by its bare name with a slash.
TEST_F(IndexThreadTest, ShowIgnoredOnlyHashesAndWritesNothing) {
    write_file("t/a.tmp", "alpha");
    write_file("t/s/b.tmp", "beta");
    write_file("t/s/c.txt", "gamma");
    write_file("t/.dorvexignore", "*.tmp\nskip\n");
    write_file("t/skip/d.txt", "delta");
    write_file("t/s/.dorvex", R"({"idx":{},"idx_hash":"damaged"})");
    const auto events = walk(SHOW_IGNORED, {"t"});
    EXPECT_EQ(hits(events), 0u);
    EXPECT_EQ(statuses(events),
              sorted({"ign t/a.tmp", "ign t/s/b.tmp", "ign skip/", "EIX t/s/.dorvex"}));
    EXPECT_FALSE(std::filesystem::exists("t/.dorvex"));
}

// Without skip_symlinks, the directory link is walked and its file is reported under the link's
// path as well as the real one.
TEST_F(IndexThreadTest, LinksToDirectoriesAreWalkedUnderTheLinkUnlessSkipped) {
    write_file("t/real/f.txt", "alpha");
    link("real", "t/dlink");
    link("real/f.txt", "t/flink");
    EXPECT_EQ(statuses(walk(VERIFY, {"t"})),
              sorted({"new t/real/f.txt", "new t/dlink/f.txt", "new t/flink"}));

    // With skip_symlinks, the directory link is dropped, but the link to a file is still checked
    // and recorded in the index under its own name.
    const Settings skip{.update = true, .skip_symlinks = true};
    const auto events = walk(skip, {"t"});
    EXPECT_EQ(statuses(events), sorted({"iup ", "iup ", "new t/real/f.txt", "new t/flink"}));
    // Two files, real/f.txt and flink, at two hits each.
    EXPECT_EQ(hits(events), 4u);  // the link to a file is hashed through the link
    EXPECT_NE(read_file("t/.dorvex").find("\"flink\""), std::string::npos);
}

// The ignored directory "b" is not entered, so neither x.txt nor b/c/y.txt is reported; only "ign
// b/" stands for the whole subtree.
TEST_F(IndexThreadTest, AnIgnoredSubdirectoryIsReportedByItsBareNameAndNotEntered) {
    write_file("t/.dorvexignore", "b\n");
    write_file("t/a.txt", "alpha");
    write_file("t/b/x.txt", "x");
    write_file("t/b/c/y.txt", "y");
    EXPECT_EQ(statuses(walk(VERIFY, {"t"})), sorted({"ign b/", "new t/a.txt"}));
}

// The read error ends "t/d" as a whole: a.txt gives no status, "t/d/sub" is never walked, and no
// index is written there. "t" holds no files, so the two "iup " events are those of "t/e" and
// "t/f".
TEST_F(IndexThreadTest, AnUnreadableFileAbandonsItsDirectoryOnly) {
    write_file("t/d/a.txt", "alpha");
    link("/proc/self/mem", "t/d/m");  // a regular file whose read fails with EIO
    write_file("t/d/sub/s.txt", "s");
    write_file("t/e/e.txt", "e");
    write_file("t/f/f.txt", "f");
    // One worker: after the error it goes on with the next directories.
    EXPECT_EQ(statuses(walk(UPDATE, {"t"}, 1)),
              sorted({"EXC t/d: read 't/d/m': Input/output error", "iup ", "new t/e/e.txt", "iup ",
                      "new t/f/f.txt"}));
    EXPECT_FALSE(std::filesystem::exists("t/d/.dorvex"));
}

// The ignore file cannot be read, so "t" fails before any of its entries are checked. That
// includes the subdirectory "sub", whose b.txt gets no status.
TEST_F(IndexThreadTest, AnIgnoreFileThatIsADirectoryFailsItsDirectory) {
    write_file("t/a.txt", "alpha");
    write_file("t/.dorvexignore/x", "x");
    write_file("t/sub/b.txt", "beta");
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})),
              Names{"EXC t: read 't/.dorvexignore': Is a directory"});
    EXPECT_FALSE(std::filesystem::exists("t/.dorvex"));
}

// None of these four entries gives an event or an index entry. Only a.txt is reported and
// recorded.
TEST_F(IndexThreadTest, FifosDevicesAndDanglingLinksAreDroppedSilently) {
    write_file("t/a.txt", "alpha");
    ASSERT_EQ(::mkfifo("t/fifo", 0600), 0);
    link("/dev/null", "t/dev");
    link("nowhere", "t/dangling");
    link("dloop", "t/dloop");  // a link to itself
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})), sorted({"iup ", "new t/a.txt"}));
    const std::string index = read_file("t/.dorvex");
    for (const char* name : {"fifo", "dev", "dangling", "dloop"})
        EXPECT_EQ(index.find(name), std::string::npos) << name;
}

// The names include a newline, single bytes that are not UTF-8, a UTF-8 accented name, and a quote
// with a backslash. The second run finding all of them "ok" shows that the index wrote each name
// and read it back byte for byte.
TEST_F(IndexThreadTest, NamesOfAnyBytesRoundTripThroughTheIndex) {
    const Names names = {"new\nline", "\xE9", "\xFF", "caf\xC3\xA9", "a\"b\\c"};
    for (const std::string& name : names) write_file("t/" + name, name);
    Names expected_new, expected_ok = {};
    for (const std::string& name : names) {
        expected_new.push_back("new t/" + name);
        expected_ok.push_back("ok  t/" + name);
    }
    // All the files sit in "t", so one index is written.
    expected_new.push_back("iup ");
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})), sorted(expected_new));
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})), sorted(expected_ok));
}

// Both "t/sub/up" and "t/self" lead back to "t". Each gives one loop error, and the directory is
// not walked a second time through it; the real files are still reported once.
TEST_F(IndexThreadTest, ALinkBackToAnAncestorIsOneErrorAndTheWalkEnds) {
    write_file("t/a.txt", "alpha");
    write_file("t/sub/b.txt", "beta");
    link("..", "t/sub/up");
    link(".", "t/self");
    EXPECT_EQ(statuses(walk(VERIFY, {"t"})),
              sorted({"new t/a.txt", "new t/sub/b.txt",
                      "EXC t/sub/up: file system loop: this is the directory 't' again",
                      "EXC t/self: file system loop: this is the directory 't' again"}));
}

// Directories are not merged by identity: x.txt is reported under root "t", again under the root
// "t/a", and a third time through the alias link.
TEST_F(IndexThreadTest, ADirectoryReachedByTwoPathsIsCheckedForEach) {
    write_file("t/a/x.txt", "x");
    std::filesystem::create_directory("t/b");
    link("../a", "t/b/alias");
    EXPECT_EQ(statuses(walk(VERIFY, {"t", "t/a"})),
              sorted({"new t/a/x.txt", "new t/b/alias/x.txt", "new t/a/x.txt"}));
}

// The link's target holds "precious", which is not JSON, so reading the index fails at column 1.
// The target stays unchanged and the link stays in place.
TEST_F(IndexThreadTest, ALinkPlantedAsTheIndexIsReplacedNotWrittenThrough) {
    write_file("t/a.txt", "alpha");
    write_file("./outside", "precious");
    link("../outside", "t/.dorvex");
    // Not an index: the directory fails and nothing is written anywhere.
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})),
              Names{"EXC t: index 't/.dorvex': invalid JSON at line 1, column 1: expected a "
                    "value, found 'p'"});
    EXPECT_EQ(read_file("outside"), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink("t/.dorvex"));
    // A link to a valid index is read, then replaced by a file of our own.
    write_file("./outside", EMPTY_INDEX);
    // Once the target holds a valid index, it is read through the link. The new index then
    // replaces the link with a regular file, and the target keeps its old text.
    EXPECT_EQ(statuses(walk(UPDATE, {"t"})), sorted({"iup ", "new t/a.txt"}));
    EXPECT_FALSE(std::filesystem::is_symlink("t/.dorvex"));
    EXPECT_EQ(read_file("outside"), EMPTY_INDEX);
}

// Swaps the path "t/sub" for a link to "decoy" while the file "t/a.txt" is
// hashed: after "t" was listed, before "t/sub" is entered.
void swap_during_read(const std::string& path, std::uint64_t) {
    // Runs only while "t/a.txt" is hashed and only once: after the swap "t/sub" is a link, so
    // later calls return at once. The real directory is moved to a dot name, which the walk
    // ignores.
    if (path != "t/a.txt" || std::filesystem::is_symlink("t/sub")) return;
    std::filesystem::rename("t/sub", "t/.moved");
    std::filesystem::create_directory_symlink("../decoy", "t/sub");
}

TEST_F(IndexThreadTest, ADirectorySwappedForALinkAfterListingIsNotEntered) {
    // Both skip_symlinks settings must refuse the swapped path the same way. The trees are rebuilt
    // on each pass because the previous pass moved "t/sub".
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        std::filesystem::remove_all("t");
        std::filesystem::remove_all("decoy");
        write_file("t/a.txt", "alpha");
        write_file("t/sub/b.txt", "beta");
        write_file("decoy/secret.txt", "secret");
        // One worker hashes "t/a.txt" before it enters "t/sub", so the hook swaps the path in the
        // window between listing and entering.
        const std::vector<std::string> events =
            walk(Settings{.update = true, .skip_symlinks = skip, .block_hook = swap_during_read},
                 {"t"}, 1);
        EXPECT_EQ(statuses(events),
                  sorted({"iup ", "new t/a.txt",
                          "EXC t/sub: open directory 't/sub': not the directory that was listed"}));
        // Nothing was written through the link into the decoy tree.
        EXPECT_FALSE(std::filesystem::exists("decoy/.dorvex"));
    }
}

// Many directories, many workers: every file has exactly one status and the
// events are those of a single worker, as a multiset.
TEST_F(IndexThreadTest, ManyWorkersLoseAndDoubleNothing) {
    // 300 leaf directories spread over ten parents "t/0" to "t/9" by d % 10, five files each: 1500
    // files in all.
    constexpr int DIRS = 300, FILES = 5;
    for (int d = 0; d < DIRS; ++d) {
        const std::string dir = "t/" + std::to_string(d % 10) + "/d" + std::to_string(d);
        for (int f = 0; f < FILES; ++f) write_file(dir + "/f" + std::to_string(f), dir);
    }
    const auto events = walk(UPDATE, {"t"}, 5);
    std::map<std::string, int> per_file;
    int written = 0;
    // Each status is "iup " or "new " plus a path. substr(4) drops that four-character prefix, so
    // per_file counts statuses per path.
    for (const std::string& e : statuses(events)) {
        if (e == "iup ")
            ++written;
        else
            ++per_file[e.substr(4)];
        EXPECT_TRUE(e == "iup " || e.rfind("new t/", 0) == 0) << e;
    }
    // Only the 300 leaves hold files. The ten parents and "t" get no index, as in the
    // empty-directory test.
    EXPECT_EQ(written, DIRS);
    EXPECT_EQ(per_file.size(), static_cast<std::size_t>(DIRS * FILES));
    for (const auto& [path, count] : per_file) EXPECT_EQ(count, 1) << path;
    // 1500 files at two hits each gives 3000.
    EXPECT_EQ(hits(events), static_cast<std::size_t>(2 * DIRS * FILES));

    const auto five = walk(VERIFY, {"t"}, 5);
    const auto one = walk(VERIFY, {"t"}, 1);
    // A verify run writes no index, so each file gives exactly three events, one status and two
    // hits: 4500 in all. The sorted comparison makes the five-worker run equal to the one-worker
    // run as a multiset.
    EXPECT_EQ(five.size(), static_cast<std::size_t>(3 * DIRS * FILES));
    EXPECT_EQ(sorted(five), sorted(one));
}

}  // namespace
}  // namespace dorvex
