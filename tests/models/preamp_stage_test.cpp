// The preamplifier stage: index clamping, hold, rest, the slow-input gain of
// both receiver stages, and what a degenerate transconductance gets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "models/rx/Pyx_Tessaron_Rx.h"
#include "models/rx/rx_tables.h"

namespace {

using Vec = std::vector<double>;
constexpr double kDt = 1e-12;

PreampStage preamp1(double offset = 0.0) {
    const auto &v = pyx_rx::kPreamp1;
    return SetStage(v.gm_slope, v.gm0, pyx_rx::kPreamp1Resistances, 16, pyx_rx::kPreamp1Cap,
                    v.rload, v.cload, v.rfeed, offset, kDt);
}

PreampStage preamp2(double cs = 3e-13) {
    const auto &v = pyx_rx::kPreamp2;
    return SetStage(v.gm_slope, v.gm0, &pyx_rx::kPreamp2Resistance, 1, cs, v.rload, v.cload,
                    v.rfeed, 0.0, kDt);
}

Vec run(PreampStage s, const Vec &in, int sel, int hold = 0) {
    Vec out(in.size());
    ApplyPreampStage(in.data(), static_cast<int>(in.size()), s, sel, hold, out.data());
    return out;
}

// The settled output of a small constant input, long after its start.
double settled_gain(PreampStage s, int sel, double level = 1e-6) {
    const Vec out = run(s, Vec(200000, level), sel);
    return out.back() / level;
}

// For small, slow inputs the stage gives rload E u, E = g1 / (1 + g1 R / 2),
// g1 = gm0 / (1 - rfeed gm0).
TEST(PreampStageTest, SlowInputGain) {
    auto expected = [](double gm0, double rfeed, double R, double rload) {
        const double g1 = gm0 / (1 - rfeed * gm0);
        return rload * g1 / (1 + g1 * R / 2);
    };
    PreampStage first = preamp1();
    const double g0 = settled_gain(first, 0);
    EXPECT_NEAR(g0, expected(0.0043264, 115, 1150, 280), 1e-4);
    EXPECT_NEAR(g0, 0.405, 0.001);
    const double g15 = settled_gain(first, 15);
    EXPECT_NEAR(g15, 2.22, 0.005);
    DeletePreampStage(first);
    // rfeed is half the resistance: E is gm0 exactly.
    PreampStage second = preamp2();
    EXPECT_NEAR(settled_gain(second, 0), 400 * 0.002328, 1e-4);
    EXPECT_NEAR(settled_gain(second, 0), 0.9312, 1e-4);
    DeletePreampStage(second);
}

TEST(PreampStageTest, IndexIsClamped) {
    const Vec in = {0.01, 0.02, -0.01, 0.0, 0.03};
    PreampStage a = preamp1(), b = preamp1();
    EXPECT_EQ(run(a, in, 20), run(b, in, 15)) << "past the end: the last entry, 20 ohm";
    PreampStage c = preamp1(), d = preamp1();
    EXPECT_EQ(run(c, in, -3), run(d, in, 0)) << "negative: the first entry";
    for (PreampStage s : {a, b, c, d})
        DeletePreampStage(s);
}

// A selection equal to the count is the first one past the end: it takes
// the last entry, and reads nothing beyond the copied resistances.
TEST(PreampStageTest, SelectionEqualToTheCountTakesTheLast) {
    const Vec in = {0.01, 0.02, -0.01, 0.0, 0.03};
    PreampStage a = preamp1(), b = preamp1();
    EXPECT_EQ(run(a, in, 16), run(b, in, 15));
    PreampStage c = preamp2(), d = preamp2();
    EXPECT_EQ(run(c, in, 1), run(d, in, 0)) << "the single-resistance stage";
    for (PreampStage s : {a, b, c, d})
        DeletePreampStage(s);
}

TEST(PreampStageTest, HoldLeavesTheState) {
    PreampStage s = preamp1(0.01);
    const Vec in = {0.1, 0.2, -0.1, 0.05};
    run(s, in, 3); // some state to hold
    const double state[3] = {*s.prev_in, *s.integ, *s.prev_out};
    const Vec first = run(s, in, 3, 1);
    const Vec again = run(s, in, 3, 1);
    EXPECT_EQ(first, again);
    EXPECT_EQ(*s.prev_in, state[0]);
    EXPECT_EQ(*s.integ, state[1]);
    EXPECT_EQ(*s.prev_out, state[2]);
    // Without hold the same block moves the state on.
    run(s, in, 3, 0);
    EXPECT_NE(*s.prev_out, state[2]);
    DeletePreampStage(s);
}

TEST(PreampStageTest, RestStaysAtRest) {
    PreampStage s = preamp1();
    for (double v : run(s, Vec(50, 0.0), 7))
        EXPECT_EQ(v, 0.0);
    PreampStage copy = s;
    run(copy, Vec(3, 0.2), 7);
    EXPECT_NE(*s.prev_out, 0.0) << "copies share the state";
    DeletePreampStage(s);
}

TEST(PreampStageTest, NothingToRunRewritesTheState) {
    PreampStage s = preamp1();
    run(s, {0.1, 0.2}, 2);
    const double before = *s.prev_out;
    ApplyPreampStage(nullptr, 0, s, 2, 0, nullptr);
    EXPECT_EQ(*s.prev_out, before);
    DeletePreampStage(s);
}

// 1 - rfeed gm = 0 at |x| = 1: that sample repeats the previous output and
// leaves the state, and the stage goes on normally afterwards.
TEST(PreampStageTest, DegenerateTransconductanceHoldsTheOutput) {
    const double r[1] = {100};
    PreampStage s = SetStage(0.005, 0.005, r, 1, 1e-13, 100, 1e-14, 100, 0, kDt);
    const Vec out = run(s, {0.1, 0.2, 1.0, 0.2}, 0);
    EXPECT_TRUE(std::isfinite(out[1]));
    EXPECT_EQ(out[2], out[1]);
    PreampStage fresh = SetStage(0.005, 0.005, r, 1, 1e-13, 100, 1e-14, 100, 0, kDt);
    const Vec skipped = run(fresh, {0.1, 0.2, 0.2}, 0);
    EXPECT_EQ(out[3], skipped[2]);
    for (double v : out)
        EXPECT_TRUE(std::isfinite(v));
    DeletePreampStage(s);
    DeletePreampStage(fresh);
}

} // namespace
