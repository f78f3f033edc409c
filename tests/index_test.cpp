// The check of one directory, driven as a worker drives it, on real files:
// the verdict table, what is written and when, the order of events, odd
// stored entries, and safe replacement of the index file. File digests were
// computed with md5sum and b3sum; index hashes with OpenSSL's MD5 directly.
#include "core/index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/hashfile.h"
#include "core/ignore.h"
#include "engine_events.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "test_util.h"

namespace dorvex {
namespace {

using test::read_file;
using test::set_mtime;
using test::write_file;

const std::string MD5_ALPHA = "2c1743a391305fbf367df8e4f069f9f9";
const std::string MD5_BETA = "987bcab01b929eb2c07877b224215c92";
const std::string MD5_CHANGED = "8977dfac2f8e04cb96e66882235f5aba";
const std::string B3_ALPHA = "644a9bc57c6063e2ba4028fa73ed585170ae7db8ac7723d32be49c021a0225f5";
const std::string B3_BETA = "c607f0e66519ff41d34c1c8e2e312228c3cc358c0a5b75cef4b22cf8ed3875db";
const std::string B3_GAMMA = "039b3fa6c7a5987c410ffe6d58ab194dfc98840263841bc7c949bdd4497fd576";

constexpr long long T1 = 1600000000;  // seconds; stored as T1 * 1000
constexpr long long T2 = 1700000000;

std::string md5_hex(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out, &n, EVP_md5(), nullptr);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex.push_back(DIGITS[out[i] >> 4]);
        hex.push_back(DIGITS[out[i] & 0xf]);
    }
    return hex;
}

// One member of "idx" as the writer writes it.
std::string entry(const std::string& name, long long mod, const std::string& a,
                  const std::string& h) {
    return "\"" + name + "\":{\"mod\":" + std::to_string(mod) + ",\"a\":\"" + a + "\",\"h\":\"" +
           h + "\"}";
}

// A whole current-layout document around raw "idx" members, with a valid hash.
std::string document(const std::vector<std::string>& members) {
    std::string idx = "{";
    for (const std::string& m : members) idx += (idx.size() > 1 ? "," : "") + m;
    idx += "}";
    return "{\"v\":2,\"idx\":" + idx + ",\"idx_hash\":\"" + md5_hex(idx) + "\"}";
}

using test::drain;

using test::statuses_of;

// What tells a file that was replaced from one that was left alone.
struct FileId {
    ino_t ino;
    long long sec;
    long nsec;
    std::string bytes;
    bool operator==(const FileId&) const = default;
};

FileId file_id(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, read_file(path)};
}

using test::names_in;

Settings verify(const std::string& algo = "blake3", bool force = false) {
    return Settings{.force = force, .update = false, .hash_algo = algo};
}
Settings update(const std::string& algo = "blake3", bool force = false) {
    return Settings{.force = force, .update = true, .hash_algo = algo};
}

// The block hook that check() runs with, installed by a test.
BlockHook& installed_hook() {
    static BlockHook hook = nullptr;
    return hook;
}

struct Outcome {
    std::vector<std::string> events;
    bool saved = false;
    std::string error;  // the message of an error that ended the run, if any

    std::vector<std::string> statuses() const { return statuses_of(events); }
};

// The tests work in the temporary directory, on the directory "docs", so
// that paths read as a user would type them.
class IndexTest : public test::InTempDirTest {
  protected:
    void SetUp() override { std::filesystem::create_directory("docs"); }

    // "docs" opened for the whole test, for driving an Index by hand.
    DirRef docs() {
        if (!_docs.is_open()) _docs = open_directory("docs");
        return {_docs.get(), "docs"};
    }

    static void file(const std::string& name, const std::string& content, long long sec,
                     long nsec = 0) {
        write_file("docs/" + name, content);
        set_mtime("docs/" + name, sec, nsec);
    }

    // The worker's sequence of calls for one directory, opened as it opens it.
    static Outcome check(const Settings& settings, std::vector<std::string> files,
                         const std::string& path = "docs") {
        Settings hooked = settings;
        hooked.block_hook = installed_hook();
        Context context(hooked);
        Outcome run;
        try {
            const FileDescriptor fd = open_directory(path);
            const DirRef dir{fd.get(), path};
            Index index(context, dir, std::move(files), !settings.update);
            index.load();
            Ignore ignore(context, dir, nullptr);
            index.calc_hashes(&ignore);
            index.check_fix(settings.force);
            run.saved = settings.update && index.save();
        } catch (const Error& e) {
            run.error = e.what();
        }
        run.events = drain(context);
        return run;
    }

  private:
    FileDescriptor _docs;
};

TEST_F(IndexTest, FirstUpdateRunWritesEveryEntryInListingOrder) {
    file("b.txt", "beta", T1);
    file("a.txt", "alpha", T2, 123456789);
    const Outcome run = check(update(), {"b.txt", "a.txt"});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.events, (std::vector<std::string>{"hit 0 4", "hit 1 0", "hit 0 5", "hit 1 0",
                                                    "new docs/b.txt", "new docs/a.txt"}));
    EXPECT_TRUE(run.saved);
    EXPECT_EQ(read_file("docs/.dorvex"),
              R"({"v":2,"idx":{"b.txt":{"mod":1600000000000,"a":"blake3","h":")" + B3_BETA +
                  R"("},"a.txt":{"mod":1700000000123,"a":"blake3","h":")" + B3_ALPHA +
                  R"("}},"idx_hash":"bc0f194a96b3992191b6f4a41ea246fb"})");
}

TEST_F(IndexTest, UnchangedSecondRunIsOkAndLeavesTheIndexAlone) {
    file("b.txt", "beta", T1);
    file("a.txt", "alpha", T2);
    ASSERT_TRUE(check(update(), {"b.txt", "a.txt"}).saved);
    const FileId before = file_id("docs/.dorvex");
    for (const Settings& s : {update(), verify()}) {
        const Outcome run = check(s, {"b.txt", "a.txt"});
        EXPECT_EQ(run.statuses(), (std::vector<std::string>{"ok  docs/b.txt", "ok  docs/a.txt"}));
        EXPECT_FALSE(run.saved);
        EXPECT_EQ(file_id("docs/.dorvex"), before);
    }
}

// One file of an md5 index changes; the run uses blake3, so new files get
// blake3 and known files keep md5 in the same index.
struct Change {
    const char* what;
    std::string content;
    long long sec;
    bool add_new;  // a new file c.txt appears as well
    Settings settings;
    std::string status;                 // of a.txt
    std::optional<std::string> stored;  // a.txt's entry as written; none: nothing written
};

TEST_F(IndexTest, ChangedFilesFollowTheVerdictTable) {
    const std::string NEW_A = entry("a.txt", T2 * 1000 + 5000, "md5", MD5_CHANGED);
    const std::string OLD_A = entry("a.txt", T2 * 1000, "md5", MD5_ALPHA);
    const std::vector<Change> table = {
        {"time only, update", "alpha", T2 + 7, false, update(), "ok ",
         entry("a.txt", (T2 + 7) * 1000, "md5", MD5_ALPHA)},
        {"time only, verify", "alpha", T2 + 7, false, verify(), "ok ", std::nullopt},
        {"damage, no force", "changed", T2, false, update(), "DMG", std::nullopt},
        {"damage, no force, new file", "changed", T2, true, update(), "DMG", OLD_A},
        {"damage, force", "changed", T2, false, update("blake3", true), "DMG",
         entry("a.txt", T2 * 1000, "md5", MD5_CHANGED)},
        {"damage, force, verify", "changed", T2, false, verify("blake3", true), "DMG",
         std::nullopt},
        {"newer", "changed", T2 + 5, true, update(), "upd", NEW_A},
        {"older", "changed", T2 - 5, false, update(), "old",
         entry("a.txt", (T2 - 5) * 1000, "md5", MD5_CHANGED)},
    };
    for (const Change& c : table) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("docs");
        std::filesystem::create_directory("docs");
        file("b.txt", "beta", T1);
        file("a.txt", "alpha", T2);
        ASSERT_TRUE(check(update("md5"), {"b.txt", "a.txt"}).saved);
        const FileId before = file_id("docs/.dorvex");

        file("a.txt", c.content, c.sec);
        std::vector<std::string> files = {"b.txt", "a.txt"};
        std::vector<std::string> expected = {"ok  docs/b.txt", c.status + " docs/a.txt"};
        if (c.add_new) {
            file("c.txt", "gamma", T1);
            files.push_back("c.txt");
            expected.push_back("new docs/c.txt");
        }
        const Outcome run = check(c.settings, files);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.statuses(), expected);
        EXPECT_EQ(run.saved, c.stored.has_value());
        if (!c.stored) {
            EXPECT_EQ(file_id("docs/.dorvex"), before);
            continue;
        }
        std::vector<std::string> members = {entry("b.txt", T1 * 1000, "md5", MD5_BETA), *c.stored};
        if (c.add_new) members.push_back(entry("c.txt", T1 * 1000, "blake3", B3_GAMMA));
        EXPECT_EQ(read_file("docs/.dorvex"), document(members));
        // Damage kept out of the index is reported again on the next run.
        if (c.status == "DMG" && !c.settings.force) {
            EXPECT_EQ(check(verify(), files).statuses()[1], "DMG docs/a.txt");
        }
    }
}

TEST_F(IndexTest, VerifyRunListsNewFilesWithoutReadingThem) {
    file("a.txt", "alpha", T2);
    ASSERT_TRUE(check(update(), {"a.txt"}).saved);
    const FileId before = file_id("docs/.dorvex");
    // Reading this one would fail with an I/O error.
    ASSERT_EQ(::symlink("/proc/self/mem", "docs/c.txt"), 0);
    const Outcome run = check(verify(), {"a.txt", "c.txt"});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.events,
              (std::vector<std::string>{"hit 0 5", "hit 1 0", "ok  docs/a.txt", "new docs/c.txt"}));
    EXPECT_EQ(file_id("docs/.dorvex"), before);

    // Without any index nothing is created either.
    std::filesystem::remove("docs/.dorvex");
    EXPECT_EQ(check(verify(), {"a.txt"}).events, (std::vector<std::string>{"new docs/a.txt"}));
    EXPECT_FALSE(std::filesystem::exists("docs/.dorvex"));
}

TEST_F(IndexTest, SavingAReadonlyIndexThatChangedFails) {
    file("a.txt", "alpha", T2);
    Context context(verify());
    Index index(context, docs(), {"a.txt"}, true);
    index.load();
    index.calc_hashes();
    index.check_fix(false);
    try {
        index.save();
        ADD_FAILURE() << "saved a readonly index";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Error trying to save a readonly index.");
    }
    EXPECT_FALSE(std::filesystem::exists("docs/.dorvex"));
}

TEST_F(IndexTest, HandEditedIndexIsReportedAndItsEntriesStillServe) {
    file("b.txt", "beta", T1);
    file("a.txt", "alpha", T2);
    const std::string good = document(
        {entry("b.txt", T1 * 1000, "md5", MD5_BETA), entry("a.txt", T2 * 1000, "md5", MD5_ALPHA)});
    std::string edited = good;
    edited[edited.find(MD5_ALPHA)] = '3';  // one digit of a's digest
    write_file("docs/.dorvex", edited);
    const Outcome run = check(verify(), {"b.txt", "a.txt"});
    EXPECT_EQ(run.events.front(), "EIX docs/.dorvex");
    EXPECT_EQ(run.statuses(),
              (std::vector<std::string>{"EIX docs/.dorvex", "ok  docs/b.txt", "DMG docs/a.txt"}));
    EXPECT_EQ(read_file("docs/.dorvex"), edited);
}

TEST_F(IndexTest, DamagedIndexIsWrittenAfreshInUpdateModeEvenWhenAllIsOk) {
    file("b.txt", "beta", T1);
    file("a.txt", "alpha", T2);
    const std::string good = document(
        {entry("b.txt", T1 * 1000, "md5", MD5_BETA), entry("a.txt", T2 * 1000, "md5", MD5_ALPHA)});
    std::string edited = good;
    edited[edited.size() - 3] = edited[edited.size() - 3] == '0' ? '1' : '0';  // in idx_hash
    // The damage event names the index file as the directory was spelled.
    const std::string abs = tmp / "docs";
    for (const auto& [dir, index_path] :
         std::vector<std::pair<std::string, std::string>>{{"docs", "docs/.dorvex"},
                                                          {"docs/", "docs/.dorvex"},
                                                          {"./docs", "./docs/.dorvex"},
                                                          {abs, abs + "/.dorvex"}}) {
        SCOPED_TRACE(dir);
        write_file("docs/.dorvex", edited);
        const FileId before = file_id("docs/.dorvex");
        const Outcome run = check(update(), {"b.txt", "a.txt"}, dir);
        EXPECT_EQ(run.statuses(),
                  (std::vector<std::string>{"EIX " + index_path, "ok  " + join_path(dir, "b.txt"),
                                            "ok  " + join_path(dir, "a.txt")}));
        EXPECT_TRUE(run.saved);
        EXPECT_EQ(read_file("docs/.dorvex"), good);
        EXPECT_NE(file_id("docs/.dorvex").ino, before.ino);
    }
}

TEST_F(IndexTest, IndexWhoseEntriesKeyWasDamagedIsReportedNotTakenAsEmpty) {
    file("a.txt", "alpha", T2);
    const std::string good = document({entry("a.txt", T2 * 1000, "md5", MD5_ALPHA)});
    std::string damaged = good;
    damaged[damaged.find("\"idx\"") + 3] = 'y';  // one flipped bit: "idx" becomes "idy"
    write_file("docs/.dorvex", damaged);
    EXPECT_EQ(check(verify("md5"), {"a.txt"}).statuses(),
              (std::vector<std::string>{"EIX docs/.dorvex", "new docs/a.txt"}));
    EXPECT_EQ(read_file("docs/.dorvex"), damaged);

    const Outcome run = check(update("md5"), {"a.txt"});
    EXPECT_EQ(run.statuses(), (std::vector<std::string>{"EIX docs/.dorvex", "new docs/a.txt"}));
    EXPECT_TRUE(run.saved);
    EXPECT_EQ(read_file("docs/.dorvex"), good);

    // Without an integrity hash there is nothing to miss: an empty index.
    write_file("docs/.dorvex", "{}");
    EXPECT_EQ(check(verify("md5"), {"a.txt"}).statuses(),
              (std::vector<std::string>{"new docs/a.txt"}));
}

TEST_F(IndexTest, FirstLayoutIsKeptUntilAChangeThenWrittenInTheCurrentLayout) {
    file("a.txt", "alpha", T2);
    write_file("docs/.dorvex", R"({"data":"[{\"name\":\"a.txt\",\"mod\":1700000000000,\"md5\":\")" +
                                   MD5_ALPHA + R"(\"}]"})");
    const FileId before = file_id("docs/.dorvex");
    Outcome run = check(update(), {"a.txt"});
    EXPECT_EQ(run.statuses(), std::vector<std::string>{"ok  docs/a.txt"});
    EXPECT_FALSE(run.saved);
    EXPECT_EQ(file_id("docs/.dorvex"), before);

    file("c.txt", "gamma", T1);
    run = check(update(), {"a.txt", "c.txt"});
    EXPECT_EQ(run.statuses(), (std::vector<std::string>{"ok  docs/a.txt", "new docs/c.txt"}));
    EXPECT_EQ(read_file("docs/.dorvex"), document({entry("a.txt", T2 * 1000, "md5", MD5_ALPHA),
                                                   entry("c.txt", T1 * 1000, "blake3", B3_GAMMA)}));
}

// The stored entry of a.txt ("alpha", time T2), beside a good one for b.txt
// that comes first in the listing.
struct Stored {
    const char* what;
    std::string member;  // the raw JSON value of a.txt's entry
    std::string algo;    // configured
    std::vector<std::string> statuses;
    std::string error;
};

TEST_F(IndexTest, StoredEntriesOfEveryFormAndShape) {
    const std::string MOD = std::to_string(T2 * 1000);
    const std::string OK_B = "ok  docs/b.txt";
    const std::string IN = " in 'docs/.dorvex' ";
    const std::vector<Stored> table = {
        {"older form",
         R"({"mod":)" + MOD + R"(,"md5":")" + MD5_ALPHA + "\"}",
         "blake3",
         {OK_B, "ok  docs/a.txt"},
         ""},
        {"older form, other digest",
         R"({"mod":)" + MOD + R"(,"md5":")" + MD5_CHANGED + "\"}",
         "blake3",
         {OK_B, "DMG docs/a.txt"},
         ""},
        {"older form without mod",
         R"({"md5":")" + MD5_ALPHA + "\"}",
         "blake3",
         {},
         "the entry of 'a.txt'" + IN + "has no \"mod\""},
        {"no a, configured blake3",
         R"({"mod":)" + MOD + R"(,"h":")" + B3_ALPHA + "\"}",
         "blake3",
         {OK_B, "ok  docs/a.txt"},
         ""},
        {"no a, configured md5",
         R"({"mod":)" + MOD + R"(,"h":")" + MD5_ALPHA + "\"}",
         "md5",
         {OK_B, "ok  docs/a.txt"},
         ""},
        {"no a, md5 digest, configured blake3",
         R"({"mod":)" + MOD + R"(,"h":")" + MD5_ALPHA + "\"}",
         "blake3",
         {OK_B, "DMG docs/a.txt"},
         ""},
        {"sha1",
         R"({"mod":)" + MOD + R"(,"a":"sha1","h":"x"})",
         "blake3",
         {},
         "algo 'sha1' is unknown."},
        {"a not text",
         R"({"mod":)" + MOD + R"(,"a":5,"h":"x"})",
         "blake3",
         {},
         "algo '5' is unknown."},
        {"no mod",
         R"({"a":"md5","h":")" + MD5_ALPHA + "\"}",
         "blake3",
         {OK_B},
         "the entry of 'a.txt'" + IN + "has no \"mod\""},
        {"no h",
         R"({"mod":)" + MOD + R"(,"a":"md5"})",
         "blake3",
         {OK_B},
         "the entry of 'a.txt'" + IN + "has no \"h\""},
        {"not an object", "5", "blake3", {OK_B}, "the entry of 'a.txt'" + IN + "has no \"mod\""},
        {"mod text, same digest",
         R"({"mod":"x","a":"md5","h":")" + MD5_ALPHA + "\"}",
         "blake3",
         {OK_B, "ok  docs/a.txt"},
         ""},
        {"mod text, other digest",
         R"({"mod":"x","a":"md5","h":")" + MD5_CHANGED + "\"}",
         "blake3",
         {OK_B},
         "the entry of 'a.txt'" + IN + "has a \"mod\" that is not a number"},
    };
    file("b.txt", "beta", T1);
    file("a.txt", "alpha", T2);
    for (const Stored& s : table) {
        SCOPED_TRACE(s.what);
        write_file("docs/.dorvex",
                   document({entry("b.txt", T1 * 1000, "md5", MD5_BETA), "\"a.txt\":" + s.member}));
        const Outcome run = check(verify(s.algo), {"b.txt", "a.txt"});
        EXPECT_EQ(run.statuses(), s.statuses);
        EXPECT_EQ(run.error, s.error);
    }
}

TEST_F(IndexTest, OlderEntryFormIsWrittenBackInTheCurrentForm) {
    file("a.txt", "alpha", T2);
    file("c.txt", "gamma", T1);
    write_file("docs/.dorvex", document({"\"a.txt\":{\"mod\":" + std::to_string(T2 * 1000) +
                                         ",\"md5\":\"" + MD5_ALPHA + "\"}"}));
    const Outcome run = check(update(), {"a.txt", "c.txt"});
    EXPECT_EQ(run.statuses(), (std::vector<std::string>{"ok  docs/a.txt", "new docs/c.txt"}));
    EXPECT_EQ(read_file("docs/.dorvex"), document({entry("a.txt", T2 * 1000, "md5", MD5_ALPHA),
                                                   entry("c.txt", T1 * 1000, "blake3", B3_GAMMA)}));
}

TEST_F(IndexTest, GoneAndIgnoredFilesAreDroppedOnlyAtTheNextWrite) {
    file("a.txt", "alpha", T2);
    file("b.txt", "beta", T1);
    file("c.txt", "gamma", T1);
    ASSERT_TRUE(check(update(), {"a.txt", "b.txt", "c.txt"}).saved);
    const FileId before = file_id("docs/.dorvex");

    std::filesystem::remove("docs/b.txt");
    write_file("docs/.dorvexignore", "c.txt\n");
    Outcome run = check(update(), {"a.txt", "c.txt"});
    EXPECT_EQ(run.events,
              (std::vector<std::string>{"hit 0 5", "hit 1 0", "ign docs/c.txt", "ok  docs/a.txt"}));
    EXPECT_FALSE(run.saved);
    EXPECT_EQ(file_id("docs/.dorvex"), before);

    write_file("docs/d.txt", "beta");
    set_mtime("docs/d.txt", T1);
    run = check(update(), {"d.txt", "a.txt", "c.txt"});
    EXPECT_EQ(run.statuses(),
              (std::vector<std::string>{"ign docs/c.txt", "new docs/d.txt", "ok  docs/a.txt"}));
    EXPECT_EQ(read_file("docs/.dorvex"), document({entry("d.txt", T1 * 1000, "blake3", B3_BETA),
                                                   entry("a.txt", T2 * 1000, "blake3", B3_ALPHA)}));
}

TEST_F(IndexTest, EmptyDirectoryWithoutIndexGetsNone) {
    Context context(update());
    Index index(context, docs(), {});
    EXPECT_FALSE(index.load());
    EXPECT_FALSE(index.modified().has_value());
    index.calc_hashes();
    index.check_fix(false);
    EXPECT_FALSE(index.save());
    EXPECT_TRUE(drain(context).empty());
    EXPECT_TRUE(names_in("docs").empty());
}

TEST_F(IndexTest, ModificationTimeIsTruncatedMillisecondsOfTheDoubleSum) {
    const struct {
        long long sec;
        long nsec;
        long long mod;
    } table[] = {
        {1700000000, 999999999, 1700000001000},
        {1700000000, 123456789, 1700000000123},
        {-2, 500000000, -1500},  // 1.5 s before 1970
        {0, 999999, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.mod);
        std::filesystem::remove("docs/.dorvex");
        file("a.txt", "alpha", t.sec, t.nsec);
        ASSERT_TRUE(check(update(), {"a.txt"}).saved);
        EXPECT_EQ(read_file("docs/.dorvex"), document({entry("a.txt", t.mod, "blake3", B3_ALPHA)}));
    }
}

TEST_F(IndexTest, ShowIgnoredOnlyReportsIgnoredFilesAndIndexDamageOnly) {
    write_file("docs/.dorvexignore", "b.txt\n");
    file("b.txt", "beta", T1);
    ASSERT_EQ(::symlink("/proc/self/mem", "docs/a.txt"), 0);  // never read
    write_file("docs/.dorvex", R"({"idx":{"a.txt":{"mod":1,"a":"md5","h":"x"}},"idx_hash":"0"})");
    const FileId before = file_id("docs/.dorvex");
    Context context(Settings{.show_ignored_only = true});
    Index index(context, docs(), {"a.txt", "b.txt"}, true);
    EXPECT_TRUE(index.load());
    index.show_ignored_only(Ignore(context, docs(), nullptr));
    EXPECT_EQ(drain(context), (std::vector<std::string>{"EIX docs/.dorvex", "ign docs/b.txt"}));
    EXPECT_EQ(file_id("docs/.dorvex"), before);
}

TEST_F(IndexTest, EventsOfOneDirectoryComeInTheirOrder) {
    write_file("docs/.dorvexignore", "*.tmp\n");
    write_file("docs/.dorvex", R"({"idx":{},"idx_hash":"damaged"})");
    file("x.tmp", "", T1);
    file("big", std::string(2 * 131072 + 1, 'z'), T1);
    file("y", "alpha", T1);
    const Outcome run = check(update(), {"x.tmp", "big", "y"});
    EXPECT_EQ(run.events,
              (std::vector<std::string>{"EIX docs/.dorvex", "ign docs/x.tmp", "hit 0 131072",
                                        "hit 0 131072", "hit 0 1", "hit 1 0", "hit 0 5", "hit 1 0",
                                        "new docs/big", "new docs/y"}));
    EXPECT_TRUE(run.saved);
}

TEST_F(IndexTest, AnUnreadableFileLeavesEveryFileWithoutAStatus) {
    file("a.txt", "alpha", T1);
    ASSERT_EQ(::symlink("/proc/self/mem", "docs/m"), 0);
    file("z.txt", "beta", T1);
    const Outcome run = check(update(), {"a.txt", "m", "z.txt"});
    EXPECT_EQ(run.error, "read 'docs/m': Input/output error");
    EXPECT_EQ(run.events, (std::vector<std::string>{"hit 0 5", "hit 1 0"}));
    EXPECT_FALSE(std::filesystem::exists("docs/.dorvex"));
}

// A name that no longer is the regular file that was listed fails as a file
// that vanished, with the same message, and never blocks or reads endlessly.
TEST_F(IndexTest, AFileGoneOrSwappedAfterListingIsTheErrorOfAVanishedFile) {
    file("a.txt", "alpha", T1);
    ASSERT_EQ(::mkfifo("docs/fifo", 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", "docs/zero"), 0);
    for (const char* name : {"gone", "fifo", "zero"}) {
        const Outcome run = check(update(), {"a.txt", name});
        EXPECT_EQ(run.error, "stat 'docs/" + std::string(name) + "': No such file or directory");
        EXPECT_EQ(run.events, (std::vector<std::string>{"hit 0 5", "hit 1 0"}));
    }
    EXPECT_FALSE(std::filesystem::exists("docs/.dorvex"));
}

// Writes made by a "writer" between two blocks of the read of docs/big.
class WriterDuringRead {
  public:
    using Action = std::function<void(int call)>;
    explicit WriterDuringRead(Action action) {
        _action() = std::move(action);
        _calls() = 0;
        installed_hook() = [](const std::string& path, std::uint64_t done) {
            if (path == "docs/big" && done == 131072) _action()(++_calls());
        };
    }
    ~WriterDuringRead() {
        installed_hook() = nullptr;
        _action() = nullptr;
    }
    static int calls() { return _calls(); }

  private:
    static Action& _action() {
        static Action a;
        return a;
    }
    static int& _calls() {
        static int n = 0;
        return n;
    }
};

// Overwrites 16 bytes of the second block in place, and sets the time when
// one is given (a write sets it to now otherwise).
void scribble(const std::string& bytes, std::optional<long long> sec = std::nullopt) {
    const int fd = ::open("docs/big", O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), 16, 131072 + 100), 16);
    ::close(fd);
    if (sec) set_mtime("docs/big", *sec);
}

std::string mod_of(const std::string& index, const std::string& name) {
    const std::size_t at = index.find("\"" + name + "\":{\"mod\":");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 10;
    return index.substr(from, index.find(',', from) - from);
}

TEST_F(IndexTest, AFileWrittenWhileItIsReadIsAnUpdateNeverDamage) {
    const std::string content(2 * 131072, 'b');
    file("big", content, T1);
    ASSERT_TRUE(check(update(), {"big"}).saved);
    const std::string stored = read_file("docs/.dorvex");

    // The writer changes the file (its time becomes now) during the read.
    {
        WriterDuringRead writer([](int call) {
            if (call == 1) scribble("0123456789abcdef");
        });
        EXPECT_EQ(check(verify(), {"big"}).statuses(), std::vector<std::string>{"upd docs/big"});
        EXPECT_EQ(WriterDuringRead::calls(), 2);
    }
    EXPECT_EQ(read_file("docs/.dorvex"), stored);

    // In update mode the record is the new content with its new time, and
    // the next run finds it unchanged.
    file("big", content, T1);
    {
        WriterDuringRead writer([](int call) {
            if (call == 1) scribble("fedcba9876543210", T2);
        });
        const Outcome run = check(update(), {"big"});
        EXPECT_EQ(run.statuses(), std::vector<std::string>{"upd docs/big"});
        EXPECT_TRUE(run.saved);
    }
    EXPECT_EQ(mod_of(read_file("docs/.dorvex"), "big"), std::to_string(T2 * 1000));
    EXPECT_EQ(check(verify(), {"big"}).statuses(), std::vector<std::string>{"ok  docs/big"});
}

TEST_F(IndexTest, AFileThatNeverHoldsStillIsNeverDamageNowOrAtTheNextRun) {
    const std::string content(2 * 131072, 'b');
    file("big", content, T1);
    ASSERT_TRUE(check(update(), {"big"}).saved);
    {
        // Every read is disturbed; each write sets a later time.
        WriterDuringRead writer(
            [](int call) { scribble(std::string(16, static_cast<char>('0' + call)), T2 + call); });
        const Outcome run = check(update(), {"big"});
        EXPECT_EQ(run.statuses(), std::vector<std::string>{"upd docs/big"});
        EXPECT_EQ(WriterDuringRead::calls(), MAX_READS);
    }
    // Recorded with the time from before the last read, older than the time
    // the file ends with: the next run records the later time, no damage.
    EXPECT_EQ(mod_of(read_file("docs/.dorvex"), "big"),
              std::to_string((T2 + MAX_READS - 1) * 1000));
    const Outcome next = check(update(), {"big"});
    EXPECT_EQ(next.statuses(), std::vector<std::string>{"ok  docs/big"});
    EXPECT_TRUE(next.saved);
    EXPECT_EQ(mod_of(read_file("docs/.dorvex"), "big"), std::to_string((T2 + MAX_READS) * 1000));
}

TEST_F(IndexTest, ContentChangedWithTheTimePutBackIsStillDamage) {
    const std::string content(2 * 131072, 'b');
    file("big", content, T1);
    ASSERT_TRUE(check(update(), {"big"}).saved);
    // During the read: the content changes and the time is put back.
    WriterDuringRead writer([](int call) {
        if (call == 1) scribble("0123456789abcdef", T1);
    });
    EXPECT_EQ(check(verify(), {"big"}).statuses(), std::vector<std::string>{"DMG docs/big"});
    EXPECT_EQ(check(verify(), {"big"}).statuses(), std::vector<std::string>{"DMG docs/big"});
}

// A file whose content differs under its recorded time is read again before
// it is called damaged: a truncation can show its new size before its new
// time (ext4 sets the time once the cached pages are dropped). The first
// read is disturbed as the case says; the time catches up (or not) during
// the second look. Files that are fine are read once.
TEST_F(IndexTest, DamageIsConfirmedByASecondLookAfterAPause) {
    struct Case {
        const char* what;
        std::function<void(int call)> during_read;  // call: the n-th read's first block
        std::string status;
        int reads;
    };
    const auto truncate_keeping_time = [] {
        ASSERT_EQ(::truncate("docs/big", 131072), 0);
        set_mtime("docs/big", T1);
    };
    std::thread later;  // a truncation whose time comes only later
    const Case cases[] = {
        {"untouched", [](int) {}, "ok  docs/big", 1},
        {"truncated, its time set only after the pause",
         [&](int call) {
             if (call != 1) return;
             truncate_keeping_time();
             later = std::thread([] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
                 set_mtime("docs/big", T2);
             });
         },
         "upd docs/big", 3},
        {"truncated, its time set a moment later",
         [&](int call) {
             if (call == 1) truncate_keeping_time();
             if (call == 3) set_mtime("docs/big", T2);
         },
         "upd docs/big", 4},
        {"truncated, its time put back for good",
         [&](int call) {
             if (call == 1) truncate_keeping_time();
         },
         "DMG docs/big", 3},
        {"changed again under its old time during the second look",
         [](int call) {
             if (call == 1 || call == 3)
                 scribble(std::string(16, static_cast<char>('0' + call)), T1);
         },
         "DMG docs/big", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file("big", std::string(4 * 131072, 'b'), T1);
        ASSERT_TRUE(check(update(), {"big"}).saved);
        const std::string stored = read_file("docs/.dorvex");
        {
            WriterDuringRead writer(c.during_read);
            EXPECT_EQ(check(verify(), {"big"}).statuses(), std::vector<std::string>{c.status});
            EXPECT_EQ(WriterDuringRead::calls(), c.reads);
        }
        if (later.joinable()) later.join();
        EXPECT_EQ(read_file("docs/.dorvex"), stored);
        std::filesystem::remove("docs/.dorvex");
    }
}

// In update mode the entry written is the state the second look confirmed,
// so the next run finds the file unchanged.
TEST_F(IndexTest, TheEntryWrittenAfterASecondLookIsTheStateConfirmed) {
    file("big", std::string(4 * 131072, 'b'), T1);
    ASSERT_TRUE(check(update(), {"big"}).saved);
    {
        WriterDuringRead writer([](int call) {
            if (call == 1) {
                ASSERT_EQ(::truncate("docs/big", 131072), 0);
                set_mtime("docs/big", T1);
            }
            if (call == 3) set_mtime("docs/big", T2);
        });
        const Outcome run = check(update(), {"big"});
        EXPECT_EQ(run.statuses(), std::vector<std::string>{"upd docs/big"});
        EXPECT_TRUE(run.saved);
    }
    EXPECT_EQ(mod_of(read_file("docs/.dorvex"), "big"), std::to_string(T2 * 1000));
    EXPECT_EQ(check(verify(), {"big"}).statuses(), std::vector<std::string>{"ok  docs/big"});
}

// Given the open directory, the index reads the files and writes the index
// of the directory that was opened, whatever its path leads to meanwhile.
TEST_F(IndexTest, AnOpenDirectoryIsTheOneReadAndWrittenWhenItsPathIsSwapped) {
    file("a.txt", "alpha", T1);
    file("big", std::string(2 * 131072, 'b'), T1);
    write_file("decoy/big", "decoy");
    const DirRef opened = docs();
    Settings settings = update();
    settings.block_hook = [](const std::string& path, std::uint64_t) {
        if (path != "docs/a.txt") return;
        std::filesystem::rename("docs", "moved");
        std::filesystem::create_directory_symlink("decoy", "docs");
    };
    Context context(settings);
    Index index(context, opened, {"a.txt", "big"}, false);
    index.load();
    index.calc_hashes();
    index.check_fix(false);
    EXPECT_TRUE(index.save());
    // Both files read from the directory opened, including the 256 KiB one.
    EXPECT_EQ(drain(context),
              (std::vector<std::string>{"hit 0 5", "hit 1 0", "hit 0 131072", "hit 0 131072",
                                        "hit 1 0", "new docs/a.txt", "new docs/big"}));
    EXPECT_TRUE(std::filesystem::exists("moved/.dorvex"));
    EXPECT_FALSE(std::filesystem::exists("decoy/.dorvex"));
    EXPECT_EQ(names_in("decoy"), std::vector<std::string>{"big"});
}

// The index file is replaced, never written through a link planted there.
TEST_F(IndexTest, ALinkAtTheIndexIsReplacedAndItsTargetLeftAlone) {
    file("a.txt", "alpha", T2);
    file("c.txt", "gamma", T1);
    const std::string stored = document({entry("a.txt", T2 * 1000, "md5", MD5_ALPHA)});
    write_file("./elsewhere", stored);
    ASSERT_EQ(::symlink("../elsewhere", "docs/.dorvex"), 0);
    Outcome run = check(update(), {"a.txt", "c.txt"});
    EXPECT_EQ(run.statuses(), (std::vector<std::string>{"ok  docs/a.txt", "new docs/c.txt"}));
    EXPECT_TRUE(run.saved);
    EXPECT_FALSE(std::filesystem::is_symlink("docs/.dorvex"));
    EXPECT_EQ(read_file("elsewhere"), stored);

    // A link that points nowhere yet is no index, and is not followed either.
    std::filesystem::remove("docs/.dorvex");
    ASSERT_EQ(::symlink("../victim", "docs/.dorvex"), 0);
    run = check(update(), {"a.txt"});
    EXPECT_EQ(run.statuses(), std::vector<std::string>{"new docs/a.txt"});
    EXPECT_TRUE(run.saved);
    EXPECT_FALSE(std::filesystem::is_symlink("docs/.dorvex"));
    EXPECT_FALSE(std::filesystem::exists("victim"));
}

// A file-size limit makes write(2) fail part-way, also for root.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        _old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _saved;
        lowered.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _old_handler);
    }

  private:
    rlimit _saved;
    sighandler_t _old_handler;
};

TEST_F(IndexTest, AFailedWriteKeepsTheOldIndexAndLeavesNoTemporaryFile) {
    file("a.txt", "alpha", T2);
    ASSERT_TRUE(check(update(), {"a.txt"}).saved);
    const FileId before = file_id("docs/.dorvex");
    file("c.txt", "gamma", T1);
    Outcome run;
    {
        FileSizeLimit limit(before.bytes.size());
        run = check(update(), {"a.txt", "c.txt"});
    }
    EXPECT_EQ(run.error, "write 'docs/.dorvex': File too large");
    EXPECT_EQ(run.statuses(), (std::vector<std::string>{"ok  docs/a.txt", "new docs/c.txt"}));
    EXPECT_EQ(file_id("docs/.dorvex"), before);
    EXPECT_EQ(names_in("docs"), (std::vector<std::string>{".dorvex", "a.txt", "c.txt"}));
}

// An index that is a FIFO is read like a file: without waiting for a writer,
// and to the end of what a writer supplies.
TEST_F(IndexTest, AnIndexThatIsAFifoIsReadWithoutHanging) {
    file("a.txt", "alpha", T2);
    check(update(), {"a.txt"});
    const std::string saved = test::read_file("docs/.dorvex");
    test::write_file("docs/.dorvex", "");
    const std::string empty_error = check(verify(), {"a.txt"}).error;
    ASSERT_NE(empty_error, "");
    std::filesystem::remove("docs/.dorvex");

    ASSERT_EQ(::mkfifo("docs/.dorvex", 0600), 0);
    EXPECT_EQ(check(verify(), {"a.txt"}).error, empty_error);  // nobody writes: empty

    // A reader of our own keeps what the writer left in the pipe.
    const int keep = ::open("docs/.dorvex", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const int writer = ::open("docs/.dorvex", O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, saved.data(), saved.size()), static_cast<ssize_t>(saved.size()));
    ::close(writer);
    const Outcome run = check(verify(), {"a.txt"});
    ::close(keep);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.statuses(), std::vector<std::string>{"ok  docs/a.txt"});

    std::filesystem::remove("docs/.dorvex");
    std::filesystem::create_directory("docs/.dorvex");
    EXPECT_EQ(check(verify(), {"a.txt"}).error, "read 'docs/.dorvex': Is a directory");
}

}  // namespace
}  // namespace dorvex
