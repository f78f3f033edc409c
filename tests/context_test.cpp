/*
 * Tests Context: its default settings, the checks its constructor makes on the settings and the
 * order in which they fire, how it recognizes its own index and ignore files, and that logging,
 * progress hits and inputs go into the queues it owns. refusal turns a construction into the text
 * of the Error it throws, or into an empty string when nothing is thrown. That lets one table list
 * both refused and accepted settings.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace dorvex {
namespace {

std::string refusal(const Settings& settings) {
    try {
        // The context is built and dropped at once; only whether construction throws matters.
        Context context(settings);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(Context, Defaults) {
    Context c;
    EXPECT_EQ(c.settings.num_workers, 5);
    EXPECT_FALSE(c.settings.force);
    EXPECT_FALSE(c.settings.update);
    EXPECT_FALSE(c.settings.show_ignored_only);
    EXPECT_EQ(c.settings.hash_algo, "blake3");
    EXPECT_FALSE(c.settings.skip_symlinks);
    EXPECT_EQ(c.settings.index_filename, ".dorvex");
    EXPECT_EQ(c.settings.ignore_filename, ".dorvexignore");
}

// The first failing check wins: index name, then ignore name, then the two
// together, then the algorithm.
TEST(Context, ConstructionChecksInOrder) {
    const std::string INDEX = "The index filename must start with a dot!";
    const std::string IGNORE = "The ignore filename must start with a dot!";
    struct Row {
        Settings settings;
        std::string message;
    };
    // Rows with several faults show the order: a bad index name hides bad ignore and algorithm
    // names, and the must-differ check comes before the algorithm, as in the row with ignore named
    // .dorvex. A name of 255 bytes passes and one of 256 fails. Algorithm names are matched by
    // case, so MD5 fails where md5 passes. A negative num_workers is not refused here.
    const Row rows[] = {
        {{.index_filename = ""}, INDEX},
        {{.index_filename = "dorvex"}, INDEX},
        {{.hash_algo = "nope", .index_filename = "x", .ignore_filename = "y"}, INDEX},
        {{.hash_algo = "nope", .ignore_filename = "y"}, IGNORE},
        {{.ignore_filename = ""}, IGNORE},
        {{.hash_algo = "MD5"}, "MD5 is unknown."},
        {{.hash_algo = "sha1"}, "sha1 is unknown."},
        {{.hash_algo = ""}, " is unknown."},
        {{.hash_algo = "md5"}, ""},
        {{.hash_algo = "sha512"}, ""},
        {{.index_filename = ".same", .ignore_filename = ".same"},
         "The index and ignore filenames must differ!"},
        {{.index_filename = "./config.json"}, "The index filename must not contain '/' or NUL!"},
        {{.index_filename = "./../x"}, "The index filename must not contain '/' or NUL!"},
        {{.index_filename = std::string(".a\0b", 4)},
         "The index filename must not contain '/' or NUL!"},
        {{.index_filename = "."}, "The index filename must not be '.' or '..'!"},
        {{.index_filename = ".."}, "The index filename must not be '.' or '..'!"},
        {{.index_filename = "." + std::string(255, 'x')},
         "The index filename is longer than 255 bytes!"},
        {{.index_filename = "." + std::string(254, 'x')}, ""},
        {{.ignore_filename = "./i"}, "The ignore filename must not contain '/' or NUL!"},
        {{.ignore_filename = ".."}, "The ignore filename must not be '.' or '..'!"},
        {{.hash_algo = "nope", .index_filename = "..", .ignore_filename = "y"},
         "The index filename must not be '.' or '..'!"},
        {{.hash_algo = "nope", .ignore_filename = ".dorvex"},
         "The index and ignore filenames must differ!"},
        {{.index_filename = "..x", .ignore_filename = "...x"}, ""},
        {{.num_workers = -3}, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(refusal(row.settings), row.message);
}

TEST(Context, IsDorvexFileKnowsOnlyTheConfiguredNames) {
    // Only the index name is changed, so the ignore name keeps its default and the default index
    // name is no longer recognized.
    Context c({.index_filename = ".idx"});
    EXPECT_TRUE(c.is_dorvex_file(".idx"));
    EXPECT_TRUE(c.is_dorvex_file(".dorvexignore"));
    EXPECT_FALSE(c.is_dorvex_file(".dorvex"));
    EXPECT_FALSE(c.is_dorvex_file(".IDX"));
}

TEST(Context, PostingOperationsFillTheQueues) {
    Context c;
    c.log(Status::NEW, "a/b");
    // The first argument lands in cfiles and the second in cbytes, which is 0 when left out, as
    // the hit(1) below shows.
    c.hit(0, 131072);
    c.hit(1);
    ResultItem item;
    // Items come out in the order they were posted: the status event, then the two hits.
    ASSERT_EQ(c.result_queue().take(item), Take::ITEM);
    const auto& event = std::get<StatusEvent>(item);
    EXPECT_EQ(event.stat, Status::NEW);
    EXPECT_EQ(event.path, "a/b");
    ASSERT_EQ(c.result_queue().take(item), Take::ITEM);
    EXPECT_EQ(std::get<ProgressHit>(item).cbytes, 131072u);
    EXPECT_EQ(std::get<ProgressHit>(item).cfiles, 0u);
    ASSERT_EQ(c.result_queue().take(item), Take::ITEM);
    EXPECT_EQ(std::get<ProgressHit>(item).cfiles, 1u);
    EXPECT_EQ(std::get<ProgressHit>(item).cbytes, 0u);

    c.add_input("root");
    // end_input closes the input queue, so once the one item is taken, take returns END.
    c.end_input();
    InputItem input;
    ASSERT_EQ(c.input_queue().take(input), Take::ITEM);
    EXPECT_EQ(input.path, "root");
    // An input added by path alone carries no ignore rules.
    EXPECT_EQ(input.ignore, nullptr);
    EXPECT_EQ(c.input_queue().take(input), Take::END);
}

}  // namespace
}  // namespace dorvex
