#include "core/ignore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"
#include "test_util.h"

namespace dorvex {
namespace {

using test::write_file;
using Patterns = std::vector<std::string>;

class IgnoreTest : public test::TempDirTest {
  protected:
    // The chain of rules for root/rel, as the workers would build it: the root
    // "data" first, then one level per component of rel.
    std::shared_ptr<const Ignore> chain(const std::string& rel = "") {
        std::string dir = root();
        auto level = std::make_shared<const Ignore>(context, dir, nullptr);
        for (const auto& part : std::filesystem::path(rel)) {
            dir = join_path(dir, part.string());
            std::filesystem::create_directories(dir);
            level = std::make_shared<const Ignore>(context, dir, level);
        }
        return level;
    }

    std::string root() const { return tmp / "data"; }
    // Writes the ignore file of root/rel.
    void rules(const std::string& rel, const std::string& text) {
        write_file(join_path(join_path(root(), rel), ".dorvexignore"), text);
    }
    Patterns patterns_of(const std::string& text) {
        rules("", text);
        return chain()->ignore;
    }

    Context context;
};

// x.tmp in data/a/b, one pattern in one of the three ignore files at a time.
TEST_F(IgnoreTest, WorkedExample) {
    struct Row {
        const char* pattern;
        bool in_b, in_a, in_data;
    };
    const Row rows[] = {
        {"x.tmp", true, true, false},   {"/x.tmp", true, false, false},
        {"*.tmp", true, true, true},    {"x.*", true, true, false},
        {"b/x.tmp", false, true, true}, {"a/b/x.tmp", false, false, true},
        {"*/x.tmp", false, true, true}, {"b/*", false, true, true},
        {"a/*", false, false, true},    {"/*", true, false, false},
    };
    std::filesystem::create_directories(root() + "/a/b");
    for (const Row& row : rows) {
        const std::pair<const char*, bool> places[] = {
            {"a/b", row.in_b}, {"a", row.in_a}, {"", row.in_data}};
        for (const auto& [place, expected] : places) {
            rules(place, std::string(row.pattern) + "\n");
            EXPECT_EQ(chain("a/b")->should_ignore("x.tmp"), expected)
                << "pattern \"" << row.pattern << "\" in data/" << place;
            std::filesystem::remove(join_path(join_path(root(), place), ".dorvexignore"));
        }
    }
}

// x.tmp in data/a/b/c: data's rules see "b/c/x.tmp" and "a/b/c/x.tmp".
TEST_F(IgnoreTest, DeeperExample) {
    struct Row {
        const char* place;
        const char* pattern;
        bool expected;
    };
    const Row rows[] = {
        {"", "b/c/x.tmp", true},  {"", "a/b/c/x.tmp", true},   {"", "c/x.tmp", false},
        {"", "x.tmp", false},     {"", "*/x.tmp", true},       {"a", "c/x.tmp", true},
        {"a", "b/c/x.tmp", true}, {"a", "a/b/c/x.tmp", false}, {"a/b", "x.tmp", true},
        {"a/b", "c/x.tmp", true}, {"a/b", "b/c/x.tmp", false}, {"a/b/c", "c/x.tmp", false},
    };
    std::filesystem::create_directories(root() + "/a/b/c");
    for (const Row& row : rows) {
        rules(row.place, std::string(row.pattern) + "\n");
        EXPECT_EQ(chain("a/b/c")->should_ignore("x.tmp"), row.expected)
            << "pattern \"" << row.pattern << "\" in data/" << row.place;
        std::filesystem::remove(join_path(join_path(root(), row.place), ".dorvexignore"));
    }
}

// While data/a is processed its subdirectory b is asked about by bare name.
TEST_F(IgnoreTest, SubdirectoryExample) {
    struct Row {
        const char* place;
        const char* pattern;
        bool expected;
    };
    const Row rows[] = {
        {"a", "b", true},  {"", "b", true},   {"", "a/b", true},  {"a", "a/b", false},
        {"a", "/b", true}, {"", "/b", false}, {"a", "b/", false}, {"", "a/b/", false},
        {"", "a/*", true}, {"", "c", false},
    };
    std::filesystem::create_directories(root() + "/a/b");
    for (const Row& row : rows) {
        rules(row.place, std::string(row.pattern) + "\n");
        EXPECT_EQ(chain("a")->should_ignore("b"), row.expected)
            << "pattern \"" << row.pattern << "\" in data/" << row.place;
        std::filesystem::remove(join_path(join_path(root(), row.place), ".dorvexignore"));
    }
}

TEST_F(IgnoreTest, LineEndsGiveTheSamePatterns) {
    const Patterns expected = {"one", "two", "three"};
    EXPECT_EQ(patterns_of("one\ntwo\nthree\n"), expected);
    EXPECT_EQ(patterns_of("one\r\ntwo\r\nthree\r\n"), expected);
    EXPECT_EQ(patterns_of("one\rtwo\rthree\r"), expected);
    EXPECT_EQ(patterns_of("one\ntwo\nthree"), expected);
    EXPECT_EQ(patterns_of("one\vtwo\xe2\x80\xa8three\xc2\x85"), expected);
    EXPECT_EQ(patterns_of("one\ftwo\x1cthree\x1d\x1e\xe2\x80\xa9"), expected);
}

TEST_F(IgnoreTest, CommentsBlanksAndWhiteSpaceLinesAreNoPatterns) {
    EXPECT_EQ(patterns_of(""), Patterns{});
    EXPECT_EQ(patterns_of("\n\n\r\n"), Patterns{});
    EXPECT_EQ(patterns_of("# comment\n#\n \t \n\x1f\n\xc2\xa0\xe3\x80\x80\xe2\x80\x8a\n"),
              Patterns{});
    EXPECT_EQ(patterns_of("# a\nb\n#c\n"), Patterns{"b"});
    // Duplicates and surrounding blanks are kept; a "#" after a blank is text.
    EXPECT_EQ(patterns_of("a\na\n #x\n y \n"), (Patterns{"a", "a", " #x", " y "}));
    // Line separators that are white space elsewhere do not make a line blank.
    EXPECT_EQ(patterns_of("\xe2\x80\x8b\n"), Patterns{"\xe2\x80\x8b"});
}

TEST_F(IgnoreTest, BlanksBelongToThePattern) {
    rules("", " #x\nx.tmp \n");
    const auto rules = chain();
    EXPECT_TRUE(rules->should_ignore(" #x"));
    EXPECT_FALSE(rules->should_ignore("#x"));
    EXPECT_TRUE(rules->should_ignore("x.tmp "));
    EXPECT_FALSE(rules->should_ignore("x.tmp"));
}

TEST_F(IgnoreTest, ByteOrderMarkStaysInTheFirstLine) {
    const std::string bom = "\xef\xbb\xbf";
    EXPECT_EQ(patterns_of(bom + "# no comment\nx.tmp\n"),
              (Patterns{bom + "# no comment", "x.tmp"}));
    rules("", bom + "y.tmp\n");
    EXPECT_FALSE(chain()->should_ignore("y.tmp"));
    EXPECT_TRUE(chain()->should_ignore(bom + "y.tmp"));
}

TEST_F(IgnoreTest, SlashPatternsNeverMatch) {
    std::filesystem::create_directories(root() + "/a/b");
    for (const char* pattern : {"/", "//", "//x.tmp", "//*", "x.tmp/", "b/", "*/"}) {
        for (const char* place : {"a/b", "a", ""}) {
            rules(place, std::string(pattern) + "\n");
            EXPECT_FALSE(chain("a/b")->should_ignore("x.tmp")) << pattern << " in data/" << place;
            EXPECT_FALSE(chain("a")->should_ignore("b")) << pattern << " in data/" << place;
            std::filesystem::remove(join_path(join_path(root(), place), ".dorvexignore"));
        }
    }
}

TEST_F(IgnoreTest, CaseSetsAndUnclosedBrackets) {
    struct Row {
        const char* pattern;
        const char* name;
        bool expected;
    };
    const Row rows[] = {
        {"X.TMP", "x.tmp", false}, {"X.TMP", "X.TMP", true}, {"[z-a]", "z", false},
        {"[z-a]", "m", false},     {"[!z-a]", "m", true},    {"[!z-a]", "mm", false},
        {"[abc", "[abc", true},    {"[abc", "a", false},     {"[abc]", "a", true},
    };
    for (const Row& row : rows) {
        rules("", std::string(row.pattern) + "\n");
        EXPECT_EQ(chain()->should_ignore(row.name), row.expected)
            << row.pattern << " vs " << row.name;
    }
}

TEST_F(IgnoreTest, RootRulesReachDownOnlyWithStars) {
    rules("", "x.tmp\n*.log\n");
    std::filesystem::create_directories(root() + "/a/b/c");
    EXPECT_TRUE(chain()->should_ignore("x.tmp"));
    EXPECT_TRUE(chain("a")->should_ignore("x.tmp"));
    EXPECT_FALSE(chain("a/b")->should_ignore("x.tmp"));
    for (const char* rel : {"", "a", "a/b", "a/b/c"})
        EXPECT_TRUE(chain(rel)->should_ignore("y.log")) << rel;
}

TEST_F(IgnoreTest, ParentRulesApplyBelowADirectoryWithoutIgnoreFile) {
    rules("", "a/b/x.tmp\n");
    rules("a/b", "y.tmp\n");
    const auto rules = chain("a/b");
    EXPECT_EQ(rules->parent_ignore->ignore, Patterns{});
    EXPECT_TRUE(rules->should_ignore("x.tmp"));
    EXPECT_TRUE(rules->should_ignore("y.tmp"));
    EXPECT_FALSE(rules->should_ignore("z.tmp"));
}

TEST_F(IgnoreTest, FullnameGivenSkipsRootedPatterns) {
    rules("", "/x.tmp\nb/x.tmp\n");
    const auto rules = chain();
    EXPECT_TRUE(rules->should_ignore("x.tmp"));
    EXPECT_FALSE(rules->should_ignore("x.tmp", "c/x.tmp"));
    EXPECT_TRUE(rules->should_ignore("x.tmp", "b/x.tmp"));
    EXPECT_TRUE(rules->should_ignore("x.tmp", ""));  // empty counts as not given
}

TEST_F(IgnoreTest, UndecodableBytesAreCharactersOfTheirOwn) {
    rules("", "a?c\nd?/x.tmp\nz*\n");
    std::filesystem::create_directories(root() + "/d\xff");
    EXPECT_TRUE(
        chain()->should_ignore("a\xff"
                               "c"));
    EXPECT_FALSE(
        chain()->should_ignore("a\xfe\xff"
                               "c"));
    EXPECT_TRUE(chain()->should_ignore("z\xff\xfe"));
    EXPECT_TRUE(chain("d\xff")->should_ignore("x.tmp"));
    EXPECT_FALSE(chain("d\xff")->should_ignore("y.tmp"));
}

TEST_F(IgnoreTest, FieldsAndIgnoreFilepath) {
    std::filesystem::create_directories(root() + "/a/b");
    const auto rules = chain("a/b");
    EXPECT_EQ(rules->path, root() + "/a/b");
    EXPECT_EQ(rules->name, "b/");
    EXPECT_EQ(rules->ignore_filepath(), root() + "/a/b/.dorvexignore");
    EXPECT_EQ(rules->parent_ignore->parent_ignore->parent_ignore, nullptr);
    // A root typed with a trailing slash, or as ".": its name is never matched.
    EXPECT_EQ(Ignore(context, root() + "/", nullptr).name, "data/");
    EXPECT_EQ(Ignore(context, root() + "/", nullptr).ignore_filepath(), root() + "/.dorvexignore");
    EXPECT_EQ(Ignore(context, tmp / ".", nullptr).name, "./");
}

TEST_F(IgnoreTest, IgnoreFilenameComesFromTheContext) {
    Settings settings;
    settings.ignore_filename = ".other";
    const Context other(settings);
    write_file(root() + "/.other", "x.tmp\n");
    rules("", "y.tmp\n");
    const Ignore rules(other, root(), nullptr);
    EXPECT_EQ(rules.ignore_filepath(), root() + "/.other");
    EXPECT_EQ(rules.ignore, Patterns{"x.tmp"});
}

TEST_F(IgnoreTest, SymbolicLinksAreFollowed) {
    std::filesystem::create_directories(root());
    write_file(tmp / "elsewhere", "x.tmp\n");
    std::filesystem::create_symlink(tmp / "elsewhere", root() + "/.dorvexignore");
    EXPECT_EQ(chain()->ignore, Patterns{"x.tmp"});

    std::filesystem::remove(tmp / "elsewhere");  // now dangling: counts as missing
    EXPECT_EQ(chain()->ignore, Patterns{});
}

TEST_F(IgnoreTest, InvalidUtf8IsAnErrorNamingFileAndOffset) {
    rules("", "ok\nab\xc3(\n");
    try {
        chain();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "decode '" + root() + "/.dorvexignore': invalid UTF-8 at byte 5");
    }
    for (const char* bad : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "x\xe2\x80"}) {
        rules("", bad);
        EXPECT_THROW(chain(), Error) << bad;
    }
}

TEST_F(IgnoreTest, UnreadableIgnoreFilesAreErrorsNamingTheFile) {
    std::filesystem::create_directories(root() + "/.dorvexignore");
    const std::string filepath = root() + "/.dorvexignore";
    try {
        chain();
        FAIL() << "no error";
    } catch (const SystemError& e) {
        EXPECT_EQ(std::string(e.what()), "read '" + filepath + "': Is a directory");
    }
    std::filesystem::remove(filepath);

    // stat calls it a regular file, but reading it fails.
    std::filesystem::create_symlink("/proc/self/mem", filepath);
    try {
        chain();
        FAIL() << "no error";
    } catch (const SystemError& e) {
        EXPECT_NE(std::string(e.what()).find("'" + filepath + "'"), std::string::npos) << e.what();
    }
    std::filesystem::remove(filepath);

    // A FIFO would block a plain read for ever.
    ASSERT_EQ(::mkfifo(filepath.c_str(), 0600), 0);
    EXPECT_THROW(chain(), Error);
}

TEST_F(IgnoreTest, ManyStarsAgainstALongNameFinish) {
    rules("", "*a*a*a*a*a*a*a*a*b\n");
    std::filesystem::create_directories(root() + "/a/b");
    const std::string name(5000, 'a');
    EXPECT_FALSE(chain("a/b")->should_ignore(name));
    EXPECT_TRUE(chain("a/b")->should_ignore(name + "b"));
}

// Workers query one chain at once (run under ThreadSanitizer too).
TEST_F(IgnoreTest, ConcurrentQueries) {
    rules("", "*.tmp\na/b/x?\n");
    std::filesystem::create_directories(root() + "/a/b");
    const auto rules = chain("a/b");
    std::vector<std::thread> threads;
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&rules, &hits, t] {
            for (int i = 0; i < 2000; ++i) {
                hits[t] += rules->should_ignore("f" + std::to_string(i) + ".tmp");
                hits[t] += rules->should_ignore("x" + std::to_string(i % 20));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : hits) EXPECT_EQ(count, 2000 + 1000);  // x0..x9 of every 20
}

}  // namespace
}  // namespace dorvex
