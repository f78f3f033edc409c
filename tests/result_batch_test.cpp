// A thread's events and hits reach the result queue in the order they were
// added: held back while the batch is small and young, all of them at a
// flush, at MAX_ITEMS, and when the batch is left, by an error too.
#include "core/result_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_events.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

// What is on the queue now, as text: "ok a" for an event, "hit 1 0" for a hit.
std::vector<std::string> queued(WorkQueue<ResultItem>& q) {
    return test::drain(q, 0ms);
}

TEST(ResultBatch, HoldsItemsUntilFlushedAndKeepsTheirOrder) {
    WorkQueue<ResultItem> q;
    ResultBatch batch(q);
    batch.hit(0, 4096);
    batch.log(Status::IGNORE, "d/x");
    batch.hit(1);
    EXPECT_TRUE(queued(q).empty());
    batch.flush();
    EXPECT_EQ(queued(q), (std::vector<std::string>{"hit 0 4096", "ign d/x", "hit 1 0"}));
    batch.flush();  // nothing left: nothing put
    EXPECT_TRUE(queued(q).empty());
}

TEST(ResultBatch, PutsWhenFullAndWhenTheFirstItemIsOld) {
    WorkQueue<ResultItem> q;
    ResultBatch batch(q);
    for (std::size_t i = 0; i + 1 < ResultBatch::MAX_ITEMS; ++i) batch.hit(0, 1);
    EXPECT_TRUE(queued(q).empty());
    batch.hit(1);
    EXPECT_EQ(queued(q).size(), ResultBatch::MAX_ITEMS);

    batch.hit(0, 2);
    std::this_thread::sleep_for(ResultBatch::MAX_AGE + 5ms);
    for (std::size_t i = 1; i < ResultBatch::CLOCK_EVERY; ++i) batch.hit(0, 3);
    EXPECT_EQ(queued(q).size(), ResultBatch::CLOCK_EVERY);
}

TEST(ResultBatch, EverythingIsPostedWhenTheBatchIsLeftByAnError) {
    WorkQueue<ResultItem> q;
    try {
        ResultBatch batch(q);
        batch.log(Status::OK, "d/a");
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
        q.put(StatusEvent{Status::INTERNALEXCEPTION, "d: read failed"});
    }
    EXPECT_EQ(queued(q), (std::vector<std::string>{"ok  d/a", "EXC d: read failed"}));
}

}  // namespace
}  // namespace dorvex
