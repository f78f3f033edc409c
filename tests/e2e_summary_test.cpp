// End-to-end: status lines and the closing summary of the built dorvex with
// standard output piped (Summary mode) or with -q (Quiet mode), compared
// byte for byte, and the life of a generated tree of real shape: indexed, verified,
// silently damaged, the damage accepted with -f, verified clean again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "test_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

const std::string END = "\x1b[0m\x1b[0K\n";  // closes every status line
const std::string RED = "\x1b[31m";

class E2eSummary : public TempDirTest {
  protected:
    RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        return run_dorvex(args, RunOptions{.cwd = tmp.path(), .env = std::move(env)});
    }

    // Indexes the tree t and expects a clean run.
    void index_tree() {
        RunResult r = run({"-u", "-q", "t"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The status lines of `out` (everything before "Processed"), sorted, and
    // the summary from "Processed" on.
    static std::pair<std::vector<std::string>, std::string> split(const std::string& out) {
        const std::size_t at = out.find("Processed ");
        if (at == std::string::npos) return {sorted(lines_with_ends(out)), ""};
        return {sorted(lines_with_ends(out.substr(0, at))), out.substr(at)};
    }
};

TEST_F(E2eSummary, StatusLinesOfEveryKindWithAndWithoutColour) {
    make_files(tmp / "t", {{"damaged", "0123456789"}, {"older", "old content"}});
    make_files(tmp / "t/s", {{"updated", "before"}});
    index_tree();
    damage_file(tmp / "t/damaged");
    make_files(tmp / "t", {{"older", "an older content"}}, 1600000000);
    make_files(tmp / "t/s", {{"updated", "after"}}, 1800000000);
    make_files(tmp / "t/s", {{"new", "fresh"}});

    struct Case {
        std::vector<std::string> env;
        std::string alert;
    };
    // Only a non-empty NO_COLOR switches colour off; reset and erase stay.
    for (const Case& c : std::vector<Case>{
             {{}, RED}, {{"NO_COLOR="}, RED}, {{"NO_COLOR=1"}, ""}, {{"NO_COLOR=0"}, ""}}) {
        SCOPED_TRACE(::testing::PrintToString(c.env));
        RunResult r = run({"t", "nope"}, c.env);
        EXPECT_EQ(r.status, 1);
        auto [lines, summary] = split(r.out);
        EXPECT_EQ(lines,
                  sorted({
                      c.alert + "DMG t/damaged" + END,
                      c.alert + "EXC nope: open directory 'nope': No such file or directory" + END,
                      c.alert + "old t/older" + END,
                      "new t/s/new" + END,
                      "upd t/s/updated" + END,
                  }));
        EXPECT_EQ(summary,
                  "Processed 3 files in readonly mode.\n"
                  "No changes were made (specify -u to update):\n"
                  "- 1 file would have been added and\n"
                  "- 1 file would have been updated.\n");
        EXPECT_EQ(r.err,
                  "dorvex detected damage in these files:\nt/damaged\n"
                  "error: detected 1 file with damage!\n"
                  "dorvex ran into errors:\n"
                  "nope: open directory 'nope': No such file or directory\n");
    }
}

TEST_F(E2eSummary, DamagedIndexIsReportedButIsNoFailure) {
    make_files(tmp / "t", {{"a", "alpha"}});
    index_tree();
    // Edit a stored time by hand: the integrity hash no longer matches, and
    // the file, now newer than its entry with the same content, is fine.
    std::string index = read_file(tmp / "t/.dorvex");
    const std::size_t at = index.find("\"mod\":1700000000000");
    ASSERT_NE(at, std::string::npos) << index;
    index.replace(at, 19, "\"mod\":1600000000000");
    write_file(tmp / "t/.dorvex", index);

    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, RED + "EIX t/.dorvex" + END + "Processed 1 file in readonly mode.\n");
    EXPECT_EQ(r.err, "");
    // Update mode writes a fresh index although every file is unchanged.
    r = run({"-u", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, RED + "EIX t/.dorvex" + END +
                         "Processed 1 file.\n- 1 directory was updated\n"
                         "- 0 file hashes were added\n- 0 file hashes were updated\n");
    r = run({"t"});
    EXPECT_EQ(r.out, "Processed 1 file in readonly mode.\n");
}

TEST_F(E2eSummary, VerboseShowsUnchangedAndIgnoredEntries) {
    make_files(tmp / "t", {{".dorvexignore", "*.tmp\nb\n"}, {"a", "alpha"}, {"x.tmp", "scratch"}});
    make_files(tmp / "t/b", {{"inside", "never seen"}});
    make_files(tmp / "t/c", {{"c1", "gamma"}});
    index_tree();

    // Without -v an unchanged tree prints nothing but the summary.
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processed 2 files in readonly mode.\n");

    for (const std::string flag : {"-v", "--verbose", "--show-ignored-only"}) {
        SCOPED_TRACE(flag);
        r = run({flag, "t"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        auto [lines, summary] = split(r.out);
        if (flag == "--show-ignored-only") {
            // Nothing is hashed and no summary follows; the ignored
            // subdirectory is named bare, with "/".
            EXPECT_EQ(lines, sorted({"ign t/x.tmp" + END, "ign b/" + END}));
            EXPECT_EQ(summary, "");
        } else {
            // Two blanks after "ok": the code is "ok " and a blank follows.
            EXPECT_EQ(lines, sorted({"ign t/x.tmp" + END, "ign b/" + END, "ok  t/a" + END,
                                     "ok  t/c/c1" + END}));
            EXPECT_EQ(summary, "Processed 2 files in readonly mode.\n");
        }
    }
}

TEST_F(E2eSummary, ShowIgnoredOnlyPrintsNoSummaryEvenAfterErrors) {
    make_files(tmp / "t", {{".hidden", "dot file"}, {"a", "alpha"}});
    RunResult r = run({"--show-ignored-only", "t", "nope"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted(lines_with_ends(r.out)),
              sorted({"ign t/.hidden" + END,
                      RED + "EXC nope: open directory 'nope': No such file or directory" + END}));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(tmp / "t/.dorvex"));
}

TEST_F(E2eSummary, UpdateModeCountsAndParagraph) {
    // 10 files counted: 6 unchanged, 1 updated, 3 new, in 2 directories.
    make_files(tmp / "t", {{"a1", "1"}, {"a2", "2"}, {"a3", "3"}});
    make_files(tmp / "t/s", {{"s1", "s1"}, {"s2", "s2"}, {"s3", "s3"}});
    make_files(tmp / "t/u", {{"quiet", "stays"}});
    index_tree();
    make_files(tmp / "t", {{"n1", "new 1"}, {"n2", "new 2"}});
    make_files(tmp / "t/s", {{"n3", "new 3"}});
    make_files(tmp / "t/s", {{"s1", "s1 changed"}}, 1800000000);
    const std::string untouched = read_file(tmp / "t/u/.dorvex");

    RunResult r = run({"-u", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto [lines, summary] = split(r.out);
    EXPECT_EQ(lines,
              sorted({"new t/n1" + END, "new t/n2" + END, "new t/s/n3" + END, "upd t/s/s1" + END}));
    EXPECT_EQ(summary,
              "Processed 10 files.\n"
              "- 2 directories were updated\n"
              "- 3 file hashes were added\n"
              "- 1 file hash was updated\n");
    EXPECT_EQ(read_file(tmp / "t/u/.dorvex"), untouched);

    // Nothing changed since: no paragraph in update mode.
    r = run({"-u", "t"});
    EXPECT_EQ(r.out, "Processed 10 files.\n");
}

TEST_F(E2eSummary, SingularAndPluralWords) {
    fs::create_directories(tmp / "t");
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processed 0 files in readonly mode.\n");
    r = run({"-u", "t"});
    EXPECT_EQ(r.out, "Processed 0 files.\n");
    EXPECT_FALSE(fs::exists(tmp / "t/.dorvex"));

    make_files(tmp / "t", {{"a", "alpha"}});
    r = run({"t"});
    EXPECT_EQ(r.out, "new t/a" + END +
                         "Processed 1 file in readonly mode.\n"
                         "No changes were made (specify -u to update):\n"
                         "- 1 file would have been added and\n"
                         "- 0 files would have been updated.\n");
    r = run({"-u", "t"});
    EXPECT_EQ(r.out, "new t/a" + END +
                         "Processed 1 file.\n"
                         "- 1 directory was updated\n"
                         "- 1 file hash was added\n"
                         "- 0 file hashes were updated\n");
    make_files(tmp / "t", {{"a", "alpha, later"}}, 1800000000);
    r = run({"t"});
    EXPECT_EQ(r.out, "upd t/a" + END +
                         "Processed 1 file in readonly mode.\n"
                         "No changes were made (specify -u to update):\n"
                         "- 0 files would have been added and\n"
                         "- 1 file would have been updated.\n");
}

TEST_F(E2eSummary, ReadOnlyRunWithOneNewFile) {
    make_files(tmp / "t",
               {{"f1", "1"}, {"f2", "2"}, {"f3", "3"}, {"f4", "4"}, {"f5", "5"}, {"f6", "6"}});
    index_tree();
    make_files(tmp / "t", {{"n", "new"}});
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "new t/n" + END +
                         "Processed 7 files in readonly mode.\n"
                         "No changes were made (specify -u to update):\n"
                         "- 1 file would have been added and\n"
                         "- 0 files would have been updated.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(E2eSummary, OnlyOlderVersionsEndWithStatus0) {
    make_files(tmp / "t", {{"a", "alpha"}});
    index_tree();
    make_files(tmp / "t", {{"a", "older alpha"}}, 1600000000);
    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, RED + "old t/a" + END + "Processed 0 files in readonly mode.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(E2eSummary, DamageInSummaryAndQuietModes) {
    make_files(tmp / "t", {{"a", "alpha"}});
    index_tree();
    damage_file(tmp / "t/a");
    const std::string damage =
        "dorvex detected damage in these files:\nt/a\nerror: detected 1 file with damage!\n";

    RunResult r = run({"t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "DMG t/a" + END + "Processed 1 file in readonly mode.\n");
    EXPECT_EQ(r.err, damage);

    // Quiet: the status line stays, the summary shrinks to the lists.
    r = run({"-q", "-l", "log", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "DMG t/a" + END);
    EXPECT_EQ(r.err, damage);
    const std::string log = read_file(tmp / "log");
    EXPECT_EQ(log.find("Processed"), std::string::npos) << log;
    EXPECT_NE(log.find(" ERRO error: detected 1 file with damage!\n"), std::string::npos) << log;

    // Without -f the damage stays recorded, also when the index is written.
    make_files(tmp / "t", {{"b", "beta"}});
    r = run({"-u", "-q", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sorted(lines_with_ends(r.out)), sorted({RED + "DMG t/a" + END, "new t/b" + END}));
    r = run({"-q", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "DMG t/a" + END);
}

TEST_F(E2eSummary, QuietModeWithAnErrorPrintsOnlyTheLineAndTheList) {
    RunResult r = run({"-q", "nope"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "EXC nope: open directory 'nope': No such file or directory" + END);
    EXPECT_EQ(r.err,
              "dorvex ran into errors:\nnope: open directory 'nope': No such file or directory\n");
}

TEST_F(E2eSummary, PlainWithRedirectedOutputIsSummaryMode) {
    make_files(tmp / "t", {{"a", "alpha"}});
    RunResult plain = run({"--plain", "-u", "t"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "new t/a" + END +
                             "Processed 1 file.\n- 1 directory was updated\n"
                             "- 1 file hash was added\n- 0 file hashes were updated\n");
}

// A tree shaped like a real one, made from a fixed seed so that every run
// checks the same bytes: nested directories, empty files and files of several
// blocks, names with blanks and with bytes that are not UTF-8, hidden entries,
// links to files and a dangling link.
class E2eRealTree : public E2eSummary {
  protected:
    void SetUp() override {
        make_tree(tmp / "t");
        count_tree();
    }

    static void make_tree(const std::string& root) {
        std::mt19937 rng(20261217);
        const std::vector<std::string> names = {"IMG_",          "scan ",    "notes-",
                                                "r\xe9sum\xe9 ", "\xff\xfe", "a"};
        std::vector<std::string> dirs = {root};
        for (int d = 0; d < 40; ++d) {
            const std::string parent = dirs[rng() % dirs.size()];
            dirs.push_back(parent + "/" + names[rng() % names.size()] + std::to_string(d));
        }
        std::vector<std::string> files;
        for (int f = 0; f < 1200; ++f) {
            const std::string dir = dirs[rng() % dirs.size()];
            const std::string name = dir + "/" + names[rng() % names.size()] + std::to_string(f);
            // Mostly small files; every 50th spans several hash blocks.
            std::string content(f % 50 == 0 ? 300000 + rng() % 100000 : rng() % 5000, '\0');
            for (char& c : content) c = static_cast<char>(rng());
            write_file(name, content);
            files.push_back(name);
        }
        for (const std::string& dir : dirs) fs::create_directories(dir);
        write_file(root + "/.hidden/never-checked", "x");
        write_file(root + "/.hidden-file", "x");
        for (int l = 0; l < 20; ++l)
            fs::create_symlink(files[rng() % files.size()],
                               dirs[rng() % dirs.size()] + "/link" + std::to_string(l));
        fs::create_symlink(root + "/nowhere", root + "/dangling");
    }

    // What a walk sees: regular files (through links) not starting with ".",
    // and the directories that hold at least one of them.
    void count_tree() {
        std::set<std::string> dirs;
        std::set<fs::path> link_targets;
        for (auto it = fs::recursive_directory_iterator(tmp / "t");
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name[0] == '.') {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink() && fs::exists(it->path()))
                link_targets.insert(fs::canonical(it->path()));
            if (it->is_regular_file()) {
                ++files;
                dirs.insert(it->path().parent_path().string());
            }
        }
        directories = dirs.size();
        // The file to damage: a plain file that no link leads to, so that
        // exactly one path reports it.
        for (const auto& e : fs::recursive_directory_iterator(tmp / "t")) {
            const std::string name = e.path().filename().string();
            if (e.is_symlink() || !e.is_regular_file() || e.file_size() < 16 ||
                e.path().string().find("/.") != std::string::npos ||
                link_targets.count(fs::canonical(e.path())) != 0)
                continue;
            victim = "t/" + fs::relative(e.path(), tmp / "t").string();
            break;
        }
    }

    std::size_t files = 0;
    std::size_t directories = 0;
    std::string victim;
};

TEST_F(E2eRealTree, IndexVerifyDamageAcceptAndVerifyAgain) {
    ASSERT_GT(files, 100u);
    ASSERT_FALSE(victim.empty());
    const std::string n = std::to_string(files);

    // First run: every file is new.
    RunResult r = run({"-u", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto [lines, summary] = split(r.out);
    EXPECT_EQ(lines.size(), files);
    for (const std::string& line : lines) ASSERT_EQ(line.substr(0, 6), "new t/") << line;
    EXPECT_EQ(summary, "Processed " + n + " files.\n- " + std::to_string(directories) +
                           " directories were updated\n- " + n +
                           " file hashes were added\n- 0 file hashes were updated\n");

    // Second run: clean and silent.
    r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processed " + n + " files in readonly mode.\n");
    EXPECT_EQ(r.err, "");

    // One flipped byte, modification time restored.
    damage_file(tmp / victim);
    const std::string damage = "dorvex detected damage in these files:\n" + victim +
                               "\nerror: detected 1 file with damage!\n";
    r = run({"t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "DMG " + victim + END + "Processed " + n + " files in readonly mode.\n");
    EXPECT_EQ(r.err, damage);

    // -u -f takes the new content, yet the run still found damage.
    r = run({"-u", "-f", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RED + "DMG " + victim + END + "Processed " + n +
                         " files.\n- 1 directory was updated\n- 0 file hashes were added\n"
                         "- 0 file hashes were updated\n");
    EXPECT_EQ(r.err, damage);

    r = run({"t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processed " + n + " files in readonly mode.\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace dorvex::test
