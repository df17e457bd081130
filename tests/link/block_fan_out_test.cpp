// The ring that hands each receiver block to every share of the eye: each
// taker sees every item once, in order, whole (no slot refilled while a
// slow taker still reads it); a producer's failure after its items; a
// taker that fails stopping the producer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "link/pipeline/block_fan_out.h"

namespace {

using ami_link::BlockFanOut;
using ami_link::FanOutTaker;

// Item k holds 64 copies of k: a slot refilled under a taker shows as a
// mixed or skipped item.
using Item = std::vector<int>;

struct FanCase {
    size_t depth, takers;
    bool fails;
};

TEST(BlockFanOutTest, EveryTakerSeesEveryItemWholeAndInOrder) {
    const std::vector<FanCase> cases = {
        {1, 1, false}, {2, 3, false}, {3, 4, true}, {64, 2, false}, {2, 2, true}};
    constexpr int kItems = 2000;
    for (const FanCase &c : cases) {
        BlockFanOut<Item> fan(c.depth, c.takers);
        std::vector<std::vector<int>> seen(c.takers);
        std::vector<int> broken(c.takers, 0);
        std::vector<std::unique_ptr<FanOutTaker<Item>>> takers;
        for (size_t t = 0; t < c.takers; ++t)
            takers.push_back(std::make_unique<FanOutTaker<Item>>(fan, t, [&, t](const Item &item) {
                // Taker 0 dawdles now and then, so that the others run ahead
                // and the producer waits on it.
                if (t == 0 && item[0] % 97 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                for (const int v : item)
                    if (v != item[0])
                        ++broken[t];
                seen[t].push_back(item[0]);
            }));
        for (int k = 0; k < kItems; ++k) {
            Item *slot = fan.slot();
            ASSERT_NE(slot, nullptr);
            slot->assign(64, k);
            fan.publish();
        }
        if (c.fails)
            fan.finish(std::make_exception_ptr(std::runtime_error("producer failed")));
        for (size_t t = 0; t < c.takers; ++t) {
            if (c.fails)
                EXPECT_THROW(takers[t]->finish(), std::runtime_error) << t;
            else
                takers[t]->finish();
            EXPECT_EQ(broken[t], 0) << "depth " << c.depth << ", taker " << t;
            ASSERT_EQ(seen[t].size(), static_cast<size_t>(kItems))
                << "depth " << c.depth << ", taker " << t;
            for (int k = 0; k < kItems; ++k)
                ASSERT_EQ(seen[t][static_cast<size_t>(k)], k) << "taker " << t;
        }
    }
}

// A taker that throws stops the producer at its next slot, and its
// exception comes out of its finish().
TEST(BlockFanOutTest, AFailingTakerStopsTheProducer) {
    BlockFanOut<Item> fan(4, 2);
    std::atomic<int> taken{0};
    FanOutTaker<Item> steady(fan, 0, [&](const Item &) { ++taken; });
    FanOutTaker<Item> failing(fan, 1, [](const Item &item) {
        if (item[0] == 10)
            throw std::runtime_error("taker failed");
    });
    int made = 0;
    while (Item *slot = fan.slot()) {
        slot->assign(1, made++);
        fan.publish();
        ASSERT_LT(made, 100000) << "the producer was never stopped";
    }
    EXPECT_THROW(failing.finish(), std::runtime_error);
    steady.finish();
    // The failing taker held item 10; the ring holds 4 past what it is done with.
    EXPECT_LE(made, 10 + 4 + 1);
    EXPECT_EQ(taken.load(), made);
}

} // namespace
