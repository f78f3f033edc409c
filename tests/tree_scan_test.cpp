// The read-only tree walk: it visits what a check visits (dot entries,
// ignore rules, links, loops), hands each directory's index or the reason it
// could not be read, and reports errors instead of passing over them.
#include "core/tree_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_util.h"

namespace dorvex {
namespace {

using test::write_file;

// Collects what the callbacks report in a form that EXPECT_EQ can compare whole.
struct Seen {
    // directory path -> "name" or "name!" (ignored), sorted
    std::map<std::string, std::vector<std::string>> dirs;
    // The key is the index file's path. The value is "ERR: " plus the read error. Otherwise it is
    // the entry names, each with a leading space, after an empty prefix if intact or "damaged:" if
    // not.
    std::map<std::string, std::string> indexes;  // path -> entry names or "ERR: ..."
    std::vector<std::string> errors;
};

// The callbacks may run on worker threads, so every write to seen holds m. The errors are sorted
// afterwards so their order does not depend on thread timing.
Seen scan(const std::vector<std::string>& roots, Settings settings = {}) {
    Seen seen;
    std::mutex m;
    TreeScan scan(
        settings,
        [&](ScanDir& d) {
            std::vector<std::string> files;
            // Ignored files are still handed to the callback, marked here with "!".
            for (const ScanFile& f : d.files) files.push_back(f.name + (f.ignored ? "!" : ""));
            std::sort(files.begin(), files.end());
            std::string index;
            if (!d.index_error.empty()) index = "ERR: " + d.index_error;
            // A parsed index replaces any error text. An intact index holding f and gone gives " f
            // gone".
            if (d.index) {
                index = d.index->intact ? "" : "damaged:";
                for (const auto& [name, entry] : d.index->entries) index += " " + std::string(name);
            }
            std::lock_guard lock(m);
            seen.dirs[d.path] = files;
            // Directories without an index file and without an index error get no entry. This lets
            // a test check that the root has none.
            if (d.index || !d.index_error.empty()) seen.indexes[d.index_path] = index;
        },
        [&](const std::string& path, const std::string& message) {
            std::lock_guard lock(m);
            seen.errors.push_back(path + ": " + message);
        });
    scan.run(roots);
    std::sort(seen.errors.begin(), seen.errors.end());
    return seen;
}

using Files = std::vector<std::string>;

class TreeScanTest : public test::TempDirTest {};

TEST_F(TreeScanTest, VisitsWhatACheckVisitsWithIgnoreRulesInherited) {
    const std::string r = tmp / "r";
    write_file(r + "/a", "1");
    write_file(r + "/.hidden", "");
    write_file(r + "/.dorvexignore", "*.tmp\nskip\n");
    write_file(r + "/x.tmp", "");
    write_file(r + "/sub/b", "2");
    write_file(r + "/sub/c.tmp", "");
    write_file(r + "/skip/never", "");
    write_file(r + "/.dotdir/never", "");
    std::filesystem::create_directory(r + "/empty");
    ::mkfifo((r + "/fifo").c_str(), 0600);
    std::filesystem::create_symlink("sub/b", r + "/lb");

    // The root is given with a trailing slash, and the expected key keeps it, so directory paths
    // are reported as spelled by the caller. Dot entries, the ignore file, the fifo, and the
    // skipped "skip" directory are all left out. The link lb is listed as a file.
    const Seen seen = scan({r + "/"});
    EXPECT_TRUE(seen.errors.empty());
    const std::map<std::string, Files> want = {
        {r + "/", {"a", "lb", "x.tmp!"}},
        {r + "/sub", {"b", "c.tmp!"}},
        {r + "/empty", {}},
    };
    EXPECT_EQ(seen.dirs, want);
}

TEST_F(TreeScanTest, LinksToDirectoriesAreWalkedUnderTheLinkUnlessSkipped) {
    write_file(tmp / "r/d/f", "");
    std::filesystem::create_directory_symlink("d", tmp / "r/ld");
    EXPECT_EQ(scan({tmp / "r"}).dirs.count(tmp / "r/ld"), 1u);
    Settings skip;
    skip.skip_symlinks = true;
    // With skip_symlinks, the link's directory is not walked, but its target is still walked under
    // its own path.
    const Seen skipped = scan({tmp / "r"}, skip);
    EXPECT_EQ(skipped.dirs.count(tmp / "r/ld"), 0u);
    EXPECT_EQ(skipped.dirs.count(tmp / "r/d"), 1u);
}

TEST_F(TreeScanTest, HandsTheIndexItsDamageOrWhyItCouldNotBeRead) {
    const std::string r = tmp / "r";
    write_file(r + "/good/f", "");
    IndexMap entries;
    entries.set("f", IndexEntry::computed(1, "md5", "d41d8cd98f00b204e9800998ecf8427e"));
    entries.set("gone", IndexEntry::computed(2, "md5", "d41d8cd98f00b204e9800998ecf8427e"));
    IndexFile::write(DirRef{AT_FDCWD, ""}.at(r + "/good/.dorvex"), entries);
    std::string damaged = IndexFile::serialize(entries);
    // Offset 6 from the start of "mod":1 is the digit, so mod becomes 7. The index then reads as
    // damaged, not as an error.
    damaged[damaged.find("\"mod\":1") + 6] = '7';
    write_file(r + "/damaged/.dorvex", damaged);
    write_file(r + "/broken/.dorvex", "{not json");
    write_file(r + "/broken/below/f", "");

    const Seen seen = scan({r});
    EXPECT_TRUE(seen.errors.empty());
    // The index's entries are reported as stored, including "gone", which has no file.
    EXPECT_EQ(seen.indexes.at(r + "/good/.dorvex"), " f gone");
    EXPECT_EQ(seen.indexes.at(r + "/damaged/.dorvex"), "damaged: f gone");
    EXPECT_EQ(seen.indexes.at(r + "/broken/.dorvex").rfind("ERR: ", 0), 0u);
    EXPECT_EQ(seen.indexes.count(r + "/.dorvex"), 0u);
    // The subtree of a directory whose index failed is still walked.
    EXPECT_EQ(seen.dirs.count(r + "/broken/below"), 1u);
}

TEST_F(TreeScanTest, ErrorsEndTheirSubtreeOnlyAndAreReported) {
    const std::string r = tmp / "r";
    write_file(r + "/ok/f", "");
    std::filesystem::create_directories(r + "/badignore/.dorvexignore");
    write_file(r + "/badignore/under/f", "");
    std::filesystem::create_directory_symlink("..", r + "/ok/up");

    const Seen seen = scan({r, tmp / "missing"});
    // Sorting in scan fixes the order: the missing root first, then the ignore file that is a
    // directory (which ends its subtree, so under is never visited), then the loop through the
    // link to "..", reported at the link.
    ASSERT_EQ(seen.errors.size(), 3u);
    EXPECT_EQ(seen.errors[0],
              tmp / "missing: open directory '" + tmp / "missing" + "': No such file or directory");
    EXPECT_EQ(seen.errors[1],
              r + "/badignore: read '" + r + "/badignore/.dorvexignore': Is a directory");
    EXPECT_EQ(seen.errors[2],
              r + "/ok/up: file system loop: this is the directory '" + r + "' again");
    EXPECT_EQ(seen.dirs.count(r + "/ok"), 1u);
    EXPECT_EQ(seen.dirs.count(r + "/badignore/under"), 0u);
}

TEST_F(TreeScanTest, AThrowingCallbackIsAnErrorOfItsDirectory) {
    write_file(tmp / "r/sub/f", "");
    std::vector<std::string> errors;
    TreeScan scan(
        Settings{}, [](ScanDir&) { throw std::runtime_error("boom"); },
        [&](const std::string& path, const std::string& message) {
            errors.push_back(path + ": " + message);
        });
    scan.run({tmp / "r"});
    // Only the root's error appears. If sub had been visited it would have thrown too, so a
    // failing callback ends its directory's subtree.
    EXPECT_EQ(errors, Files{tmp / "r: boom"});
}

TEST_F(TreeScanTest, ManyDirectoriesWithManyWorkersAreEachVisitedOnce) {
    for (int i = 0; i < 200; ++i)
        write_file(tmp / ("r/d" + std::to_string(i % 20) + "/s" + std::to_string(i) + "/f"), "");
    std::atomic<int> visits{0};
    Settings s;
    s.num_workers = 8;
    TreeScan scan(
        s, [&](ScanDir&) { ++visits; }, [](const std::string&, const std::string&) {});
    scan.run({tmp / "r"});
    // 1 root plus the 20 d directories plus the 200 s directories gives 221 visits. The files are
    // not visits.
    EXPECT_EQ(visits.load(), 1 + 20 + 200);
}

}  // namespace
}  // namespace dorvex
