// The engine's one entry point for a run: the worker count it accepts and
// what happens when worker threads cannot be started. The walk itself is
// tested through it in index_thread_test.
#include "core/walk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/error.h"
#include "test_util.h"

namespace dorvex {
namespace {

TEST(Walk, FewerThanOneWorkerIsRefused) {
    for (long n : {0L, -3L}) {
        Context context(Settings{.num_workers = n});
        Walk walk(context);
        EXPECT_THROW(
            {
                try {
                    walk.start();
                } catch (const Error& e) {
                    EXPECT_STREQ(e.what(), "The number of workers must be at least 1!");
                    throw;
                }
            },
            Error);
    }
}

// In a child process held to a few threads (RLIMIT_NPROC, as an unprivileged
// user without other processes, since the limit counts them all): the walk
// reports how many workers it could not start, and the ones it did start are
// ended and joined, so the child returns normally.
TEST(Walk, WorkersThatCannotStartAreReportedAndTheOthersJoined) {
    const std::string message = test::as_unprivileged([] {
        const struct rlimit few = {4, 4};
        if (::setrlimit(RLIMIT_NPROC, &few) != 0) return std::string("setrlimit failed");
        std::string message = "no error";
        Context context(Settings{.num_workers = 50});
        Walk walk(context);
        try {
            walk.start();
        } catch (const Error& e) {
            message = e.what();
        }
        return message;
    });
    EXPECT_EQ(message.rfind("Could not start ", 0), 0U) << message;
    const std::string tail = " of 50 worker threads: Resource temporarily unavailable";
    ASSERT_GE(message.size(), tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

}  // namespace
}  // namespace dorvex
