// The delay line: sample counts, stepping, reset, and unusable ratios.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/toolkit/block_runs.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

Vec run(Delay d, const Vec &in, int reset) {
    Vec out(in.size());
    ApplyDelay(in.data(), static_cast<int>(in.size()), d, reset, out.data());
    return out;
}

struct DelayCase {
    double delay, interval;
    int nbuf;
};

void PrintTo(const DelayCase &c, std::ostream *os) { *os << c.delay << "/" << c.interval; }

class SetupDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(SetupDelayTest, BufferLength) {
    Delay d = SetupDelay(GetParam().delay, GetParam().interval);
    EXPECT_EQ(d.nbuf, GetParam().nbuf);
    EXPECT_EQ(*d.pos, 0);
    DeleteDelay(d);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Ratios, SetupDelayTest,
                         ::testing::Values(DelayCase{5e-11, 1e-12, 51}, DelayCase{4e-11, 1e-12, 41},
                                           DelayCase{2.5, 1, 3}, DelayCase{2.4, 1, 3},
                                           DelayCase{2.6, 1, 4}, DelayCase{0, 1, 1},
                                           DelayCase{0.5, 1, 1}, DelayCase{-0.4, 1, 1},
                                           DelayCase{-0.5, 1, 0}, DelayCase{-3, 1, 0},
                                           // ratios a line cannot hold: no buffer, never a hang
                                           DelayCase{1e-9, 0, 0}, DelayCase{std::nan(""), 1, 0},
                                           DelayCase{1, std::nan(""), 0}, DelayCase{kInf, 1, 0},
                                           DelayCase{1e300, 1e-300, 0}, DelayCase{3e9, 1, 0}));

TEST(ApplyDelayTest, TwoSampleLine) {
    Delay d = SetupDelay(2, 1);
    EXPECT_EQ(run(d, {1, 2, 3, 4, 5}, 0), (Vec{0, 0, 1, 2, 3}));
    EXPECT_EQ(run(d, {6}, 0), (Vec{4}));
    // A reset block uses the history it found, then leaves the line at rest.
    EXPECT_EQ(run(d, {7, 8}, 1), (Vec{5, 6}));
    EXPECT_EQ(run(d, {9, 10, 11}, 0), (Vec{0, 0, 9}));
    DeleteDelay(d);
}

TEST(ApplyDelayTest, WithoutBufferPassesThrough) {
    Delay d = SetupDelay(-1, 1);
    EXPECT_EQ(run(d, {1, 2, 3}, 0), (Vec{1, 2, 3}));
    DeleteDelay(d);
}

// A line of any lag gives the input lag samples late, whatever the blocks
// it comes in and whether the block is written in place: short lines move
// whole stretches, long ones (above 256) step a ring, and each block size
// here starts the next block at another point of the ring.
TEST(ApplyDelayTest, AnyLagAnyBlocksInPlaceOrNot) {
    Vec in(4000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<double>(i) + 1;
    for (const int lag : {0, 1, 2, 16, 256, 257, 1000}) {
        for (const bool in_place : {false, true}) {
            Delay d = SetupDelay(lag, 1);
            ASSERT_EQ(d.nbuf, lag + 1);
            const Vec got = run_in_blocks(
                in, {1, 3, 16, 17, 255, 256, 257, 500, 1001}, in_place,
                [&](const double *x, int n, double *y) { ApplyDelay(x, n, d, 0, y); });
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(got[i],
                          i >= static_cast<size_t>(lag) ? in[i - static_cast<size_t>(lag)] : 0.0)
                    << "lag " << lag << (in_place ? " in place" : "") << " at " << i;
            DeleteDelay(d);
        }
    }
}

} // namespace
