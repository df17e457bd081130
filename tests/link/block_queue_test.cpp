// The queues between the time-domain flow's threads: order kept, a
// producer's failure delivered after its items, a taker that leaves or
// fails stopping the other side.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "link/pipeline/block_queue.h"

namespace {

using ami_link::BlockQueue;
using ami_link::StageThread;
using ami_link::TakerThread;

// Producers that fill a queue of depth 2 with 0, 1, 2, ... up to `count`,
// then end or throw.
struct Counting {
    int count;
    bool fails;
    int next = 0;
    bool operator()(BlockQueue<int> &q) {
        if (next == count) {
            if (fails)
                throw std::runtime_error("producer failed");
            return false;
        }
        return q.push(next++);
    }
};

TEST(BlockQueueTest, ItemsComeOutInOrderAndAFailureAfterThem) {
    for (const bool fails : {false, true}) {
        BlockQueue<int> q(2);
        StageThread<int> producer(q, Counting{500, fails});
        std::vector<int> taken;
        int item = -1;
        bool threw = false;
        try {
            while (q.pop(item))
                taken.push_back(item);
        } catch (const std::runtime_error &e) {
            threw = true;
            EXPECT_STREQ(e.what(), "producer failed");
        }
        EXPECT_EQ(threw, fails);
        ASSERT_EQ(taken.size(), 500u) << fails;
        for (int k = 0; k < 500; ++k)
            ASSERT_EQ(taken[static_cast<size_t>(k)], k) << fails;
    }
}

// The failure waits behind the items still queued when it came.
TEST(BlockQueueTest, AFailureWaitsBehindTheItemsQueued) {
    BlockQueue<int> q(10);
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(q.push(k));
    q.finish(std::make_exception_ptr(std::runtime_error("producer failed")));
    int item = -1;
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(q.pop(item));
        EXPECT_EQ(item, k);
    }
    EXPECT_THROW(q.pop(item), std::runtime_error);
}

// A taker that leaves after three items: the producer, waiting on a full
// queue, is let go and the thread ends (the test would hang otherwise).
TEST(BlockQueueTest, ATakerThatLeavesStopsTheProducer) {
    BlockQueue<int> q(2);
    int item = 0;
    {
        StageThread<int> producer(q, Counting{1000000, false});
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(q.pop(item));
    }
    EXPECT_EQ(item, 2);
    EXPECT_FALSE(q.push(7)); // stopped for good
}

// A taker thread sees every item in order; one whose work throws stops the
// queue, and finish() gives its exception.
TEST(BlockQueueTest, TakerThreadTakesInOrderAndHandsBackItsFailure) {
    for (const int fail_at : {-1, 40}) {
        BlockQueue<int> q(3);
        std::vector<int> seen;
        TakerThread<int> taker(q, [&](int &v) {
            if (v == fail_at)
                throw std::runtime_error("taker failed");
            seen.push_back(v);
        });
        int pushed = 0;
        while (pushed < 100 && q.push(pushed))
            ++pushed;
        if (fail_at < 0) {
            taker.finish();
            EXPECT_EQ(pushed, 100);
            ASSERT_EQ(seen.size(), 100u);
        } else {
            EXPECT_THROW(taker.finish(), std::runtime_error);
            EXPECT_LT(pushed, 100);
            ASSERT_EQ(seen.size(), 40u);
        }
        for (size_t k = 0; k < seen.size(); ++k)
            ASSERT_EQ(seen[k], static_cast<int>(k));
    }
}

} // namespace
