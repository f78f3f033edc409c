#include "core/ignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "test_util.h"

namespace dorvex {
namespace {

using Patterns = std::vector<std::string>;

// The chain data, data/a, data/a/b, data/a/b/c as the workers build it, from
// the ignore-file texts of its levels, root first ("" for no file).
std::shared_ptr<const Ignore> chain(const std::vector<std::string>& texts) {
    static const char* const DIRS[] = {"data", "data/a", "data/a/b", "data/a/b/c"};
    std::shared_ptr<const Ignore> level;
    for (std::size_t i = 0; i < texts.size(); ++i)
        level = std::make_shared<const Ignore>(DIRS[i], Ignore::parse_ignore(texts[i]), level);
    return level;
}

// One question: the rules of data.. (root first) about `entry` of the last one.
struct Row {
    std::vector<std::string> texts;
    std::string entry;
    bool ignored;
};

void expect_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string where;
        for (const std::string& text : row.texts) where += " [" + text + "]";
        EXPECT_EQ(chain(row.texts)->should_ignore(row.entry), row.ignored)
            << "entry \"" << row.entry << "\" under rules" << where;
    }
}

// x.tmp in data/a/b, one pattern in one of the three ignore files at a time.
TEST(Ignore, WorkedExample) {
    struct Example {
        const char* pattern;
        bool in_b, in_a, in_data;
    };
    const Example examples[] = {
        {"x.tmp", true, true, false},   {"/x.tmp", true, false, false},
        {"*.tmp", true, true, true},    {"x.*", true, true, false},
        {"b/x.tmp", false, true, true}, {"a/b/x.tmp", false, false, true},
        {"*/x.tmp", false, true, true}, {"b/*", false, true, true},
        {"a/*", false, false, true},    {"/*", true, false, false},
    };
    std::vector<Row> rows;
    for (const Example& e : examples) {
        rows.push_back({{"", "", e.pattern}, "x.tmp", e.in_b});
        rows.push_back({{"", e.pattern, ""}, "x.tmp", e.in_a});
        rows.push_back({{e.pattern, "", ""}, "x.tmp", e.in_data});
    }
    expect_rows(rows);
}

TEST(Ignore, Rules) {
    expect_rows({
        // x.tmp in data/a/b/c: data's rules see "b/c/x.tmp" and "a/b/c/x.tmp"
        {{"b/c/x.tmp", "", "", ""}, "x.tmp", true},
        {{"a/b/c/x.tmp", "", "", ""}, "x.tmp", true},
        {{"c/x.tmp", "", "", ""}, "x.tmp", false},
        {{"x.tmp", "", "", ""}, "x.tmp", false},
        {{"*/x.tmp", "", "", ""}, "x.tmp", true},
        {{"", "c/x.tmp", "", ""}, "x.tmp", true},
        {{"", "b/c/x.tmp", "", ""}, "x.tmp", true},
        {{"", "a/b/c/x.tmp", "", ""}, "x.tmp", false},
        {{"", "", "x.tmp", ""}, "x.tmp", true},
        {{"", "", "c/x.tmp", ""}, "x.tmp", true},
        {{"", "", "b/c/x.tmp", ""}, "x.tmp", false},
        {{"", "", "", "c/x.tmp"}, "x.tmp", false},
        // while data/a is processed, its subdirectory b is asked about by bare name
        {{"", "b"}, "b", true},
        {{"b", ""}, "b", true},
        {{"a/b", ""}, "b", true},
        {{"", "a/b"}, "b", false},
        {{"", "/b"}, "b", true},
        {{"/b", ""}, "b", false},
        {{"", "b/"}, "b", false},
        {{"a/b/", ""}, "b", false},
        {{"a/*", ""}, "b", true},
        {{"c", ""}, "b", false},
        // the root's rules reach down only with stars
        {{"x.tmp\n*.log"}, "x.tmp", true},
        {{"x.tmp\n*.log", ""}, "x.tmp", true},
        {{"x.tmp\n*.log", "", ""}, "x.tmp", false},
        {{"x.tmp\n*.log", "", "", ""}, "y.log", true},
        // a level without rules passes the question on
        {{"a/b/x.tmp", "", "y.tmp"}, "x.tmp", true},
        {{"a/b/x.tmp", "", "y.tmp"}, "y.tmp", true},
        {{"a/b/x.tmp", "", "y.tmp"}, "z.tmp", false},
        // blanks belong to the pattern; a "#" after a blank is text
        {{" #x"}, " #x", true},
        {{" #x"}, "#x", false},
        {{"x.tmp "}, "x.tmp ", true},
        {{"x.tmp "}, "x.tmp", false},
        // case, sets, unclosed brackets
        {{"X.TMP"}, "x.tmp", false},
        {{"X.TMP"}, "X.TMP", true},
        {{"[z-a]"}, "z", false},
        {{"[!z-a]"}, "m", true},
        {{"[!z-a]"}, "mm", false},
        {{"[abc"}, "[abc", true},
        {{"[abc"}, "a", false},
        {{"[abc]"}, "a", true},
        // a byte-order mark stays part of the first pattern
        {{"\xef\xbb\xbfy.tmp"}, "y.tmp", false},
        {{"\xef\xbb\xbfy.tmp"}, "\xef\xbb\xbfy.tmp", true},
        // undecodable name bytes are characters of their own
        {{"a?c"},
         "a\xff"
         "c",
         true},
        {{"a?c"},
         "a\xfe\xff"
         "c",
         false},
        {{"z*"}, "z\xff\xfe", true},
        {{"r[\xed\x9f\xbf-\xee\x80\x80]"}, "r\xe9", true},
        {{"r[\x01-\xf4\x8f\xbf\xbf]"}, "r\xe9", true},
        {{"r[!\xed\x9f\xbf-\xee\x80\x80]"}, "r\xe9", false},
        // many stars against a long name finish
        {{"", "", "*a*a*a*a*a*a*a*a*b"}, std::string(5000, 'a'), false},
    });
}

TEST(Ignore, DirectoryNamesWithUndecodableBytes) {
    const auto rules = std::make_shared<const Ignore>("data", Patterns{"d?/x.tmp"}, nullptr);
    const Ignore below("data/d\xff", Patterns{}, rules);
    EXPECT_TRUE(below.should_ignore("x.tmp"));
    EXPECT_FALSE(below.should_ignore("y.tmp"));
}

TEST(Ignore, SlashPatternsNeverMatch) {
    for (const char* pattern : {"/", "//", "//x.tmp", "//*", "x.tmp/", "b/", "*/"}) {
        expect_rows({
            {{"", "", pattern}, "x.tmp", false},
            {{"", pattern, ""}, "x.tmp", false},
            {{pattern, "", ""}, "x.tmp", false},
            {{"", pattern}, "b", false},
            {{pattern, ""}, "b", false},
        });
    }
}

TEST(Ignore, FullnameGivenSkipsRootedPatterns) {
    const Ignore rules("data", Patterns{"/x.tmp", "b/x.tmp"}, nullptr);
    EXPECT_TRUE(rules.should_ignore("x.tmp"));
    EXPECT_FALSE(rules.should_ignore("x.tmp", "c/x.tmp"));
    EXPECT_TRUE(rules.should_ignore("x.tmp", "b/x.tmp"));
    EXPECT_TRUE(rules.should_ignore("x.tmp", ""));  // empty counts as not given
}

TEST(Ignore, ParseIgnore) {
    struct Case {
        std::string text;
        Patterns patterns;
    };
    const Patterns three = {"one", "two", "three"};
    const std::string bom = "\xef\xbb\xbf";
    const Case cases[] = {
        // every line break gives the same patterns
        {"one\ntwo\nthree\n", three},
        {"one\r\ntwo\r\nthree\r\n", three},
        {"one\rtwo\rthree\r", three},
        {"one\ntwo\nthree", three},
        {"one\vtwo\xe2\x80\xa8three\xc2\x85", three},
        {"one\ftwo\x1cthree\x1d\x1e\xe2\x80\xa9", three},
        // comments, blank lines and white-space lines are no patterns
        {"", {}},
        {"\n\n\r\n", {}},
        {"# comment\n#\n \t \n\x1f\n\xc2\xa0\xe3\x80\x80\xe2\x80\x8a\n", {}},
        {"# a\nb\n#c\n", {"b"}},
        // duplicates and surrounding blanks are kept; a "#" after a blank is text
        {"a\na\n #x\n y \n", {"a", "a", " #x", " y "}},
        // U+200B is no white space
        {"\xe2\x80\x8b\n", {"\xe2\x80\x8b"}},
        // a byte-order mark belongs to the first line, which is then no comment
        {bom + "# no comment\nx.tmp\n", {bom + "# no comment", "x.tmp"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ignore::parse_ignore(c.text), c.patterns) << c.text;
}

TEST(Ignore, Fields) {
    const auto rules = chain({"", "", ""});
    EXPECT_EQ(rules->path(), "data/a/b");
    EXPECT_EQ(rules->name(), "b/");
    EXPECT_EQ(rules->ignore_filepath(), "data/a/b/.dorvexignore");
    // A root typed with a trailing slash, or as ".": its name is never matched.
    EXPECT_EQ(Ignore("data/", Patterns{}, nullptr).name(), "data/");
    EXPECT_EQ(Ignore("data/", Patterns{}, nullptr).ignore_filepath(), "data/.dorvexignore");
    EXPECT_EQ(Ignore("/tmp/.", Patterns{}, nullptr).name(), "./");
}

// Workers query one chain at once (run under ThreadSanitizer too).
TEST(Ignore, ConcurrentQueries) {
    const auto rules = chain({"*.tmp\na/b/x?", "", ""});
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

// Reading the ignore file of a directory.
class IgnoreFileTest : public test::TempDirTest {
  protected:
    std::string root() const { return tmp / "data"; }
    std::string filepath() const { return root() + "/.dorvexignore"; }
    void SetUp() override {
        std::filesystem::create_directories(root());
        _root_fd = open_directory(root());
    }
    // The directory opened as a worker opens it.
    DirRef root_dir() const { return {_root_fd.get(), root()}; }
    Patterns read() const { return Ignore(context, root_dir(), nullptr).ignore(); }
    // The message of the error that reading the file gives.
    std::string error() const {
        try {
            read();
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    }

    Context context;

  private:
    FileDescriptor _root_fd;
};

TEST_F(IgnoreFileTest, ReadsTheFileNamedByTheContext) {
    EXPECT_EQ(read(), Patterns{});  // no file: no patterns
    test::write_file(filepath(), "x.tmp\r\n#c\ny.tmp");
    EXPECT_EQ(read(), (Patterns{"x.tmp", "y.tmp"}));
    const Ignore rules(context, root_dir(), nullptr);
    EXPECT_TRUE(rules.should_ignore("y.tmp"));
    EXPECT_EQ(rules.ignore_filepath(), filepath());

    Settings settings;
    settings.ignore_filename = ".other";
    const Context other(settings);
    test::write_file(root() + "/.other", "z.tmp\n");
    const Ignore other_rules(other, root_dir(), nullptr);
    EXPECT_EQ(other_rules.ignore_filepath(), root() + "/.other");
    EXPECT_EQ(other_rules.ignore(), Patterns{"z.tmp"});
}

TEST_F(IgnoreFileTest, SymbolicLinksAreFollowed) {
    test::write_file(tmp / "elsewhere", "x.tmp\n");
    std::filesystem::create_symlink(tmp / "elsewhere", filepath());
    EXPECT_EQ(read(), Patterns{"x.tmp"});
    std::filesystem::remove(tmp / "elsewhere");  // now dangling: counts as missing
    EXPECT_EQ(read(), Patterns{});
}

TEST_F(IgnoreFileTest, InvalidUtf8IsAnErrorNamingFileAndOffset) {
    test::write_file(filepath(), "ok\nab\xc3(\n");
    EXPECT_EQ(error(), "decode '" + filepath() + "': invalid UTF-8 at byte 5");
    for (const char* bad : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "x\xe2\x80"}) {
        test::write_file(filepath(), bad);
        EXPECT_EQ(error().rfind("decode '" + filepath() + "'", 0), 0u) << bad;
    }
}

TEST_F(IgnoreFileTest, UnreadableFilesAreErrorsNamingTheFile) {
    std::filesystem::create_directories(filepath());
    EXPECT_EQ(error(), "read '" + filepath() + "': Is a directory");
    std::filesystem::remove(filepath());

    // stat calls it a regular file, but reading it fails.
    std::filesystem::create_symlink("/proc/self/mem", filepath());
    EXPECT_EQ(error().rfind("read '" + filepath() + "': ", 0), 0u) << error();
    std::filesystem::remove(filepath());

    // An endless device stops at the size limit.
    std::filesystem::create_symlink("/dev/zero", filepath());
    EXPECT_EQ(error(), "read '" + filepath() + "': larger than 67108864 bytes");
    std::filesystem::remove(filepath());

    // So does a regular file above it, before anything is read.
    test::write_file(filepath(), "");
    ASSERT_EQ(::truncate(filepath().c_str(), Ignore::MAX_FILE_SIZE + 1), 0);
    EXPECT_EQ(error(), "read '" + filepath() + "': larger than 67108864 bytes");
}

// A FIFO or a device is read like a file: without waiting for a writer, to the
// end of what a writer supplies.
TEST_F(IgnoreFileTest, FifosAndDevicesAreReadToTheirEnd) {
    std::filesystem::create_symlink("/dev/null", filepath());
    EXPECT_EQ(read(), Patterns{});
    std::filesystem::remove(filepath());

    ASSERT_EQ(::mkfifo(filepath().c_str(), 0600), 0);
    EXPECT_EQ(read(), Patterns{});  // nobody writes: empty, no hang

    // A reader of our own keeps what the writer left in the pipe.
    FileDescriptor keep(::open(filepath().c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(keep.is_open());
    {
        FileDescriptor writer(::open(filepath().c_str(), O_WRONLY));
        ASSERT_TRUE(writer.is_open());
        ASSERT_EQ(::write(writer.get(), "f\n", 2), 2);
    }
    EXPECT_EQ(read(), Patterns{"f"});

    // A writer still at work is waited for until it closes.
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        FileDescriptor fd(::open(filepath().c_str(), O_WRONLY));
        opened = true;
        ASSERT_EQ(::write(fd.get(), "g\n", 2), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(fd.get(), "h", 1), 1);
    });
    while (!opened) std::this_thread::yield();
    EXPECT_EQ(read(), (Patterns{"g", "h"}));
    writer.join();
}

}  // namespace
}  // namespace dorvex
