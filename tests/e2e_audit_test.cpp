// dorvex-audit run as a user runs it, on trees indexed by dorvex -u: the
// exact lines it prints for deletions, moves and ambiguous matches, names of
// any bytes, damaged and unreadable indexes and directories, and its exit
// statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/hashfile.h"
#include "e2e_util.h"

namespace dorvex::test {
namespace {

namespace fs = std::filesystem;

// Each test runs in its own temp directory. audit runs the audit binary from there. index builds
// indexes with dorvex -u -q and fails on a nonzero status. move renames a file and creates the
// target's directories first.
class E2eAudit : public TempDirTest {
  protected:
    RunResult audit(std::vector<std::string> args, RunOptions opts = {}) {
        opts.cwd = tmp.path();
        opts.bin = DORVEX_AUDIT_BIN;
        return run_dorvex(args, opts);
    }
    void index(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-u", "-q"};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = run_dorvex(all, {.cwd = tmp.path()});
        // A failed indexing run reports both output streams of dorvex.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    void move(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(tmp / to).parent_path());
        fs::rename(tmp / from, tmp / to);
    }
};

// The second summary line when nothing is missing, moved, ambiguous or in error.
const std::string NOTHING_MISSING = "Missing: 0, moved: 0, ambiguous: 0, errors: 0\n";

TEST_F(E2eAudit, DeletionsAndMovesWithinAndAcrossDirectories) {
    make_files(tmp / "t", {{"a/keep", "keep"},
                           {"a/gone", "gone"},
                           {"a/renamed", "renamed"},
                           {"a/across", "across"},
                           {"b/other", "other"}});
    make_files(tmp / "m", {{"old", "md5 content"}});
    index({"t"});
    index({"--algo", "md5", "m"});

    // Nothing has changed since indexing, so the audit exits 0.
    RunResult r = audit({"t", "m"});
    EXPECT_EQ(r.status, 0);
    // New files are not even hashed while nothing is missing.
    make_files(tmp / "t", {{"b/brand-new", "fresh"}});
    r = audit({"t", "m"});
    EXPECT_EQ(r.out,
              "Directories: 4, indexed files: 6, new files: 1, hashed: 0\n" + NOTHING_MISSING);
    EXPECT_EQ(r.status, 0);

    // One deletion and three moves: within a directory, into a new subdirectory, and in the
    // md5-indexed tree.
    fs::remove(tmp / "t/a/gone");
    move("t/a/renamed", "t/a/now-named");
    move("t/a/across", "t/b/c/across");
    move("m/old", "m/new");  // found with the entry's own algorithm
    r = audit({"t", "m"});
    // Findings appear in order of the indexed path, so m/ comes first and the missing entry sits
    // between the moves. Directories are t, t/a, t/b, t/b/c and m, five in all. The four new files
    // are the three moved ones plus brand-new; each is hashed twice, which gives 8. One missing
    // entry makes the exit status 1.
    EXPECT_EQ(r.out,
              "mov m/old -> m/new\n"
              "mov t/a/across -> t/b/c/across\n"
              "mis t/a/gone\n"
              "mov t/a/renamed -> t/a/now-named\n"
              // Each new file once with md5 and once with blake3.
              "Directories: 5, indexed files: 6, new files: 4, hashed: 8\n"
              "Missing: 1, moved: 3, ambiguous: 0, errors: 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// Identical contents are never paired by guess: each missing entry with a
// match lists every candidate.
TEST_F(E2eAudit, AmbiguousMatchesAreReportedNotGuessed) {
    // Each case starts from two files with the same content and one other file, deletes some of
    // them and adds copies of that content.
    struct Case {
        const char* name;
        std::vector<std::string> deleted;
        std::map<std::string, std::string> added;
        std::string findings;
    } cases[] = {
        {"two identical deleted, none found", {"d/x", "d/y"}, {}, "mis t/d/x\nmis t/d/y\n"},
        {"two identical deleted, one found",
         {"d/x", "d/y"},
         {{"e/z", "twin"}},
         "amb t/d/x -> 1 candidate\ncnd t/e/z\namb t/d/y -> 1 candidate\ncnd t/e/z\n"},
        {"one deleted, two copies found",
         {"d/x"},
         {{"e/z", "twin"}, {"e/w", "twin"}},
         "amb t/d/x -> 2 candidates\ncnd t/e/w\ncnd t/e/z\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "t");
        make_files(tmp / "t", {{"d/x", "twin"}, {"d/y", "twin"}, {"d/k", "kept"}});
        index({"t"});
        for (const std::string& d : c.deleted) fs::remove(tmp / ("t/" + d));
        make_files(tmp / "t", c.added);
        const RunResult r = audit({"t"});
        // Only the findings before the summary are compared; candidates follow their entry in name
        // order, e/w before e/z.
        EXPECT_EQ(r.out.substr(0, r.out.find("Directories")), c.findings);
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(E2eAudit, NamesOfAnyBytesPlainJsonAndOnATerminal) {
    // One name holds a byte that is not valid UTF-8; the other holds an escape sequence that would
    // clear a terminal.
    make_files(tmp / "t", {{"bad\xff", "one"}, {"gone\x1b[2J", "two"}});
    index({"t"});
    // Builds the algo and digest members that a JSON line carries, from the hash of the file's
    // content.
    auto digest = [this](const std::string& rel) {
        return "\"algo\":\"blake3\",\"digest\":\"" +
               hashfile(tmp / rel, "blake3", [](std::size_t) {}) + "\"";
    };
    // The digests are taken before the files move or vanish.
    const std::string one = digest("t/bad\xff"), two = digest("t/gone\x1b[2J");
    move("t/bad\xff", "t/new\xfe");
    fs::remove(tmp / "t/gone\x1b[2J");

    RunResult r = audit({"t"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Directories")),
              "mov t/bad\xff -> t/new\xfe\nmis t/gone\x1b[2J\n");

    r = audit({"--json", "t"});
    EXPECT_EQ(r.out, "{\"code\":\"mov\",\"path\":\"t/bad\\udcff\",\"to\":\"t/new\\udcfe\"," + one +
                         "}\n"
                         "{\"code\":\"mis\",\"path\":\"t/gone\\u001b[2J\"," +
                         two +
                         "}\n"
                         "{\"code\":\"sum\",\"directories\":1,\"entries\":2,\"new\":1,\"hashed\":1,"
                         "\"missing\":1,\"moved\":1,\"ambiguous\":0,\"errors\":0}\n");
    EXPECT_EQ(r.status, 1);

    // On a terminal, bytes such as 0xFF and ESC are written as octal escapes, \377 and \033, so
    // the raw byte is never printed.
    r = audit({"t"}, {.pty_columns = 80});
    EXPECT_EQ(r.out.substr(0, r.out.find("Directories")),
              "mov t/bad\\377 -> t/new\\376\nmis t/gone\\033[2J\n");
}

TEST_F(E2eAudit, DamagedAndUnreadableIndexesAreErrors) {
    make_files(tmp / "t", {{"damaged/f", "f"}, {"damaged/g", "g"}, {"broken/h", "h"}});
    index({"t"});
    // One digit of the stored time changed: the integrity hash fails, the
    // entries still count.
    std::string text = read_file(tmp / "t/damaged/.dorvex");
    // The byte before ,"a": is the last digit of the stored time; XOR with 1 flips its low bit, so
    // '0' becomes '1' and '9' becomes '8', which keeps it a digit.
    text[text.find(",\"a\":") - 1] ^= 1;
    write_file(tmp / "t/damaged/.dorvex", text);
    fs::remove(tmp / "t/damaged/g");
    // A JSON text cut off after its first member, so the index cannot be parsed at all.
    write_file(tmp / "t/broken/.dorvex", "{\"v\":2,");

    RunResult r = audit({"t"});
    // The same message as a check gives for that directory.
    const std::string broken =
        "t/broken: index 't/broken/.dorvex': invalid JSON at line 1, column 8: expected a "
        "member name in quotes, found the end of the text";
    EXPECT_NE(run_dorvex({"t"}, {.cwd = tmp.path()}).out.find(broken), std::string::npos);
    // The unparsable index gives an EXC line carrying the check's message, and the damaged one
    // gives an EIX line. Only damaged's two entries are read, so there are 2 indexed files.
    // Directories are t, damaged and broken.
    EXPECT_EQ(r.out, "EXC " + broken +
                         "\n"
                         "EIX t/damaged/.dorvex\n"
                         "mis t/damaged/g\n"
                         "Directories: 3, indexed files: 2, new files: 0, hashed: 0\n"
                         "Missing: 1, moved: 0, ambiguous: 0, errors: 2\n");
    EXPECT_EQ(r.status, 1);

    r = audit({"--json", "t"});
    EXPECT_NE(r.out.find("{\"code\":\"EIX\",\"path\":\"t/damaged/.dorvex\"}\n"), std::string::npos);
    // The EXC JSON line starts the output, ahead of the EIX line found elsewhere in it.
    EXPECT_EQ(r.out.rfind("{\"code\":\"EXC\",\"path\":\"t/broken\",\"message\":\"", 0), 0u);
}

// As an unprivileged user, since root reads every directory.
TEST_F(E2eAudit, UnreadableDirectoriesAndCandidatesAreErrorsAndTheRestIsAudited) {
    make_files(tmp / "t", {{"open/f", "f"}, {"closed/g", "g"}, {"closed/sub/h", "h"}});
    index({"t"});
    fs::remove(tmp / "t/open/f");
    write_file(tmp / "t/open/secret", "s");  // a new file that cannot be hashed
    ::chmod((tmp / "t/open/secret").c_str(), 0);
    // The parents get 0755 so the unprivileged run can enter them; closed then gets 0 so its
    // listing is refused.
    for (const std::string& p : {tmp.path(), tmp / "t", tmp / "t/open", tmp / "t/closed"})
        ::chmod(p.c_str(), 0755);
    ::chmod((tmp / "t/closed").c_str(), 0);
    const RunResult r =
        run_dorvex({"t"}, unprivileged({.cwd = tmp.path(), .bin = DORVEX_AUDIT_BIN}));
    ::chmod((tmp / "t/closed").c_str(), 0755);
    // Only t and t/open are read, which makes 2 directories; closed/g and closed/sub/h are neither
    // counted nor reported missing.
    EXPECT_EQ(r.out,
              "EXC t/closed: open directory 't/closed': Permission denied\n"
              "EXC t/open/secret: open 't/open/secret': Permission denied\n"
              "mis t/open/f\n"
              "Directories: 2, indexed files: 1, new files: 1, hashed: 0\n"
              "Missing: 1, moved: 0, ambiguous: 0, errors: 2\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(E2eAudit, IgnoredFilesAreNeitherMissingNorCandidates) {
    // The ignore file is written after indexing. keep.log is still counted among the indexed files
    // but is not reported, and x.tmp, which has x's content, is not offered as x's new place.
    make_files(tmp / "t", {{"d/keep.log", "log"}, {"d/x", "x"}});
    index({"t"});
    write_file(tmp / "t/.dorvexignore", "*.log\n*.tmp\n");
    fs::remove(tmp / "t/d/x");
    write_file(tmp / "t/d/x.tmp", "x");  // the same content under an ignored name
    const RunResult r = audit({"t"});
    EXPECT_EQ(r.out,
              "mis t/d/x\n"
              "Directories: 2, indexed files: 2, new files: 0, hashed: 0\n"
              "Missing: 1, moved: 0, ambiguous: 0, errors: 0\n");
}

TEST_F(E2eAudit, CommandLine) {
    // An unknown flag exits 2 with the usage text on stderr and nothing on stdout.
    RunResult r = audit({"--bogus", "t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(r.err.find("dorvex-audit: error:")),
              "dorvex-audit: error: unrecognized arguments: --bogus\n");
    EXPECT_EQ(r.err.rfind("usage: dorvex-audit [-h] [--json] [-s]", 0), 0u);

    // -w without a value is also a usage error.
    r = audit({"-w"});
    EXPECT_EQ(r.status, 2);

    // Both -h and an empty command line print the usage text to stdout and exit 0.
    for (const auto& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{}}) {
        r = audit(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: dorvex-audit", 0), 0u);
    }

    fs::create_directory(tmp / "t");
    // A setting that Context refuses exits 1, not 2, with the message on stderr only.
    r = audit({"--index-name", "nodot", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    r = audit({"-w", "0", "t"});
    // Zero workers is refused with exit 1, even though Context itself accepts a negative count.
    EXPECT_EQ(r.err, "The number of workers must be at least 1!\n");
    EXPECT_EQ(r.status, 1);

    // A missing root is one more error, while the root that exists is still audited.
    r = audit({"t", "missing"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Directories")),
              "EXC missing: open directory 'missing': No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace dorvex::test
