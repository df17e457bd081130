// The transmit FFE: tap spacing, reset, and the tap limits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/ami_limits.h"
#include "tests/toolkit/block_runs.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

Vec run(TxFFE ffe, const Vec &in, int reset) {
    Vec out(in.size());
    ApplyTxFFE(in.data(), static_cast<int>(in.size()), ffe, reset, out.data());
    return out;
}

TEST(TxFFETest, TapsAreSpacedBySps) {
    const double taps[] = {0.25, -0.5, 0.125};
    TxFFE ffe = SetupTxFFE(2, 3, -1, taps);
    EXPECT_EQ(ffe.nhist, 6);
    EXPECT_EQ(ffe.tag, -1);
    const Vec y = run(ffe, {1, 0, 0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(y, (Vec{0.25, 0, -0.5, 0, 0.125, 0, 0, 0}));
    DeleteTxFFE(ffe);
}

TEST(TxFFETest, ResetAppliesAfterTheBlock) {
    const double taps[] = {1, 1};
    TxFFE ffe = SetupTxFFE(1, 2, 0, taps);
    run(ffe, {5}, 0);
    // The reset block still sees the 5 left in the history...
    EXPECT_EQ(run(ffe, {1, 2}, 1), (Vec{6, 3}));
    // ...and leaves the line at rest.
    EXPECT_EQ(run(ffe, {1, 2}, 0), (Vec{1, 3}));
    EXPECT_EQ(*ffe.pos, 2 % ffe.nhist);
    DeleteTxFFE(ffe);
}

TEST(TxFFETest, NoHistoryPassesThrough) {
    const double taps[] = {0.5, 0.5};
    for (const auto &[sps, ntaps] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-3, 2}}) {
        TxFFE ffe = SetupTxFFE(sps, ntaps, 0, taps);
        EXPECT_EQ(ffe.nhist, 0);
        EXPECT_EQ(run(ffe, {1, 2, 3}, 0), (Vec{1, 2, 3}));
        DeleteTxFFE(ffe);
    }
}

TEST(TxFFETest, CopyOfTheRecordSharesItsHistory) {
    const double taps[] = {1, 1};
    TxFFE ffe = SetupTxFFE(1, 2, 0, taps);
    TxFFE copy = ffe;
    run(copy, {4}, 0);
    EXPECT_EQ(run(ffe, {1}, 0), (Vec{5}));
    DeleteTxFFE(ffe);
}

#if defined(__LP64__)
TEST(AdvancedTxFFETest, LimitsAndQuantises) {
    const double taps[] = {0.73, 0.26, 0.3, -0.9};
    TxFFE ffe = SetupTxFFE(1, 4, 0, taps);
    EXPECT_EQ(ffe.max_gain[0], 1.0);
    EXPECT_EQ(ffe.min_gain[0], -1.0);
    EXPECT_EQ(ffe.gain_step[0], 1e-6);
    const double max_gain[] = {0.5, 0.5, 0.5, 1.0};
    const double min_gain[] = {-0.5, -0.5, 0.5, 0.0};
    const double step[] = {0.1, 0.1, 0.1, 1.0};
    char msg[ami::kMessageBuffer] = {};
    AdvancedTxFFE(max_gain, min_gain, step, msg, ami::kMessageSize, ffe);
    EXPECT_NEAR(ffe.taps[0], 0.5, 1e-12);
    EXPECT_NEAR(ffe.taps[1], 0.3, 1e-12);
    EXPECT_EQ(ffe.taps[2], 0.3);  // max equals min: warned, untouched
    EXPECT_EQ(ffe.taps[3], -0.9); // range not greater than the step: warned
    EXPECT_EQ(ffe.max_gain[2], 1.0);
    EXPECT_EQ(ffe.max_gain[0], 0.5);
    EXPECT_STREQ(msg, "**Warning** Invalid combination of max gain, min gain, and gain step in "
                      "Tx FFE.\n"
                      "**Warning** Invalid combination of max gain, min gain, and gain step in "
                      "Tx FFE.\n");
    DeleteTxFFE(ffe);
}

TEST(AdvancedTxFFETest, NaNWeightStaysNaN) {
    const double taps[] = {std::nan("")};
    TxFFE ffe = SetupTxFFE(1, 1, 0, taps);
    const double max_gain[] = {0.5}, min_gain[] = {-0.5}, step[] = {0.1};
    char msg[ami::kMessageBuffer] = {};
    AdvancedTxFFE(max_gain, min_gain, step, msg, ami::kMessageSize, ffe);
    EXPECT_TRUE(std::isnan(ffe.taps[0]));
    DeleteTxFFE(ffe);
}
#endif

// out[n] = 0 + taps[0] x[n] + taps[1] x[n - sps] + ..., summed in that
// order, for any spacing and tap count, whatever the blocks it comes in and
// whether the block is written in place: lines reaching at most 1024
// samples back move whole stretches, longer ones step a ring, and 4 taps
// take the general loop.
TEST(TxFFETest, DirectSumForAnySpacingAndBlocks) {
    const double weights[] = {0.8125, -0.1875, 0.0625, -0.03125};
    Vec x(5000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.01 * static_cast<double>(i % 7);
    for (const int ntaps : {1, 2, 3, 4}) {
        for (const int sps : {1, 2, 5, 32, 400, 600}) {
            for (const bool in_place : {false, true}) {
                TxFFE ffe = SetupTxFFE(sps, ntaps, 0, weights);
                const Vec got = run_in_blocks(
                    x, {1, 2, 3, 31, 32, 33, 500, 1023, 2048}, in_place,
                    [&](const double *in, int n, double *out) { ApplyTxFFE(in, n, ffe, 0, out); });
                for (size_t i = 0; i < x.size(); ++i) {
                    double acc = 0.0;
                    for (int k = 0; k < ntaps; ++k) {
                        const long m = static_cast<long>(i) - static_cast<long>(k) * sps;
                        acc = acc + weights[k] * (m < 0 ? 0.0 : x[static_cast<size_t>(m)]);
                    }
                    ASSERT_EQ(got[i], acc) << ntaps << " taps, spacing " << sps
                                           << (in_place ? " in place" : "") << " at " << i;
                }
                DeleteTxFFE(ffe);
            }
        }
    }
}

} // namespace
