#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/queue_drain.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

TEST(WorkQueue, FirstInFirstOutWithEndMarker) {
    WorkQueue<int> q;
    q.put(1);
    q.put_end();
    q.put(2);
    int v = 0;
    EXPECT_EQ(q.take(v), Take::ITEM);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(q.take(v), Take::END);
    EXPECT_EQ(v, 1);  // an end marker leaves the output alone
    EXPECT_EQ(q.take(v), Take::ITEM);
    EXPECT_EQ(v, 2);
}

TEST(WorkQueue, TimedTakeReportsEmptyThenItem) {
    WorkQueue<int> q;
    int v = 0;
    EXPECT_EQ(q.take_for(10ms, v), Take::EMPTY);
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        q.put(7);
    });
    EXPECT_EQ(q.take_for(10s, v), Take::ITEM);
    EXPECT_EQ(v, 7);
    producer.join();
}

// Items put without a wake-up (a batch of progress hits) wake no waiting
// taker (engine_tool's context switches show it): a timed take finds them by
// its time-out at the latest, and the next ordinary put delivers all in order.
TEST(WorkQueue, QuietItemsWaitForTheNextWakeUpOrTheTimeOut) {
    WorkQueue<int> q;
    int v = 0;
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        std::vector<int> quiet{1};
        q.put_all(quiet, false);
    });
    EXPECT_EQ(q.take_for(300ms, v), Take::ITEM);
    EXPECT_EQ(v, 1);
    producer.join();

    std::thread producer2([&] {
        std::this_thread::sleep_for(20ms);
        std::vector<int> quiet{2};
        q.put_all(quiet, false);
        q.put(3);
    });
    EXPECT_EQ(q.take(v), Take::ITEM);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(q.take_for(0ms, v), Take::ITEM);
    EXPECT_EQ(v, 3);
    producer2.join();
}

// A taker that also waits for other work (an idle worker, for invitations to
// help): woken for it by wake_all however the two race, it leaves the queue's
// items alone then; otherwise it takes items and end markers as take does.
TEST(WorkQueue, ATakerWaitingForOtherWorkIsWokenForItAndLeavesTheItems) {
    WorkQueue<int> q;
    std::atomic<bool> other{false};
    const auto other_work = [&] { return other.load(); };
    int v = 0;
    for (int round = 0; round < 200; ++round) {
        other = false;
        std::thread offer([&] {
            other = true;
            q.wake_all();
        });
        EXPECT_EQ(q.take_unless(v, other_work), Take::EMPTY);
        offer.join();
    }
    q.put(7);
    EXPECT_EQ(q.take_unless(v, other_work), Take::EMPTY);
    other = false;
    EXPECT_EQ(q.take_unless(v, other_work), Take::ITEM);
    EXPECT_EQ(v, 7);
    q.put_end();
    EXPECT_EQ(q.take_unless(v, other_work), Take::END);
}

// Consumers that put follow-up work before marking an item done, as the
// directory walk does: join returns only once everything is done.
TEST(WorkQueue, JoinWaitsForWorkPutWhileProcessing) {
    WorkQueue<int> q;
    constexpr int CONSUMERS = 4;
    std::atomic<int> processed{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < CONSUMERS; ++i) {
        consumers.emplace_back([&] {
            int depth;
            while (q.take(depth) == Take::ITEM) {
                if (depth < 6) {  // a binary tree of depth 6: 127 items
                    q.put(depth + 1);
                    q.put(depth + 1);
                }
                ++processed;
                q.task_done();
            }
        });
    }
    q.put(0);
    q.join();
    EXPECT_EQ(processed.load(), 127);
    for (int i = 0; i < CONSUMERS; ++i) q.put_end();
    for (auto& t : consumers) t.join();
}

TEST(WorkQueue, ManyProducersLoseNothingAndKeepEachProducersOrder) {
    WorkQueue<std::pair<int, int>> q;
    constexpr int PRODUCERS = 4, ITEMS = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < ITEMS; ++i) q.put({p, i});
        });
    std::vector<int> next(PRODUCERS, 0);
    std::pair<int, int> item;
    for (int n = 0; n < PRODUCERS * ITEMS; ++n) {
        ASSERT_EQ(q.take(item), Take::ITEM);
        ASSERT_EQ(item.second, next[item.first]++);
        q.task_done();
    }
    for (auto& t : producers) t.join();
    q.join();
    EXPECT_EQ(q.take_for(1ms, item), Take::EMPTY);
}

// Producers that put in bursts and a taker that takes everything waiting at
// once: each burst arrives whole and in order, end markers in their place,
// and what is taken is done, so join does not wait for the taker.
TEST(WorkQueue, BurstsArriveInOrderAndATakerOfAllMarksThemDone) {
    WorkQueue<int> q;
    std::vector<int> burst{1, 2, 3};
    q.put_all(burst, false);
    EXPECT_TRUE(burst.empty());
    q.put_end();
    std::vector<int> empty;
    q.put_all(empty, true);
    burst = {4};
    q.put_all(burst, true);
    EXPECT_EQ(q.unfinished(), 4u);

    QueueDrain<int> drain(q);
    std::vector<int> got;
    int v = 0;
    Take t;
    while ((t = drain.take_for(0ms, v)) != Take::EMPTY) got.push_back(t == Take::END ? -1 : v);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, -1, 4}));
    EXPECT_EQ(q.unfinished(), 0u);
    q.join();

    // A burst put with a wake-up rouses a taker that waits; one without does not.
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        std::vector<int> quiet{5};
        q.put_all(quiet, false);
        std::this_thread::sleep_for(20ms);
        std::vector<int> loud{6};
        q.put_all(loud, true);
    });
    EXPECT_EQ(drain.take_for(10s, v), Take::ITEM);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(drain.take_for(0ms, v), Take::ITEM);
    EXPECT_EQ(v, 6);
    producer.join();
}

}  // namespace
}  // namespace dorvex
