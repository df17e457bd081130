// Automatic gain control: start level, tracking, hold and the zero level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

TEST(AGCTest, StartLevelFromTheChannel) {
    const Vec h = {0, 2, 1, 0, 0, 0, 0, 0};
    // A last argument of 0 skips the channel estimate: the gain starts at 1 and the level at the
    // magnitude of the target, so -0.4 becomes 0.4.
    AGC skipped = SetupAGC(-0.4, h.data(), 8, 0.5, 0);
    EXPECT_EQ(*skipped.gain, 1.0);
    EXPECT_EQ(*skipped.level, 0.4);
    EXPECT_EQ(skipped.target, 0.4);
    DeleteAGC(skipped);

    // A silent channel would give level 0 and no usable gain, so the same start values apply.
    const Vec silent(8, 0.0);
    AGC zero = SetupAGC(0.4, silent.data(), 8, 0.5, 2);
    EXPECT_EQ(*zero.gain, 1.0);
    EXPECT_EQ(*zero.level, 0.4);
    DeleteAGC(zero);

    AGC agc = SetupAGC(0.4, h.data(), 8, 0.5, 2);
    // Pulse: 0, 1, 1.5, 0.5, 0...; S = sum (p/2)^2 = (1 + 2.25 + 0.25) / 4.
    const double S = (1 + 2.25 + 0.25) / 4;
    // S = 0.875 is spread over the 2 samples of a bit, giving a level of sqrt(0.4375), about
    // 0.661, and a gain of about 0.605.
    EXPECT_DOUBLE_EQ(*agc.level, std::sqrt(S / 2));
    EXPECT_DOUBLE_EQ(*agc.gain, 0.4 / std::sqrt(S / 2));
    DeleteAGC(agc);
}

TEST(AGCTest, TracksHoldsAndConverges) {
    AGC agc = SetupAGC(1.0, nullptr, 0, 1.0, 0);
    Vec in = {0.5, -0.5, 0.5, -0.5}, out(4);
    ApplyAGC(in.data(), 4, agc, 1, out.data());
    EXPECT_EQ(out, in); // held: gain 1 unchanged
    EXPECT_EQ(*agc.level, 1.0);

    const Vec silence(4, 0.0);
    ApplyAGC(silence.data(), 4, agc, 0, out.data());
    // One call moves the level a hundredth of the way to the block's own: 0.99 * 1 + 0.01 * 0.
    EXPECT_DOUBLE_EQ(*agc.level, 0.99);
    EXPECT_DOUBLE_EQ(*agc.gain, 1 / 0.99);

    // An empty block leaves the level alone.
    ApplyAGC(silence.data(), 0, agc, 0, out.data());
    EXPECT_DOUBLE_EQ(*agc.level, 0.99);

    // The remaining distance shrinks by 0.99 per call, so 5000 calls leave far less than the
    // tolerances.
    for (int i = 0; i < 5000; ++i)
        ApplyAGC(in.data(), 4, agc, 0, out.data());
    EXPECT_NEAR(*agc.level, 0.5, 1e-9);
    EXPECT_NEAR(*agc.gain, 2.0, 1e-8);
    EXPECT_NEAR(out[0], 1.0, 1e-8);
    DeleteAGC(agc);
}

// A zero target with silent input has no defined gain: it keeps its value.
TEST(AGCTest, ZeroLevelKeepsTheGain) {
    AGC agc = SetupAGC(0.0, nullptr, 0, 1.0, 0);
    const Vec silence(4, 0.0);
    // Filled with 7 so that the zeros checked below must have been written by the call.
    Vec out(4, 7.0);
    ApplyAGC(silence.data(), 4, agc, 0, out.data());
    EXPECT_EQ(*agc.level, 0.0);
    EXPECT_EQ(*agc.gain, 1.0);
    EXPECT_EQ(out, silence);
    const Vec tone = {1, -1, 1, -1};
    ApplyAGC(tone.data(), 4, agc, 0, out.data());
    // The tone lifts the level above zero, so the gain is defined again: 0 / level = 0.
    EXPECT_EQ(*agc.gain, 0.0);
    DeleteAGC(agc);
}

} // namespace
