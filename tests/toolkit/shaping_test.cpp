// Impulse-shaping blocks: responses, DC gains, reset and rejected ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// The record is passed by value, but its history sits behind pointers, so state still carries from
// one call to the next. Reset defaults to 0, which keeps that history.
template <typename R, typename Apply> Vec run(R r, Apply apply, const Vec &in, int reset = 0) {
    Vec out(in.size());
    apply(in.data(), static_cast<int>(in.size()), r, reset, out.data());
    return out;
}

Vec impulse(size_t n) {
    Vec v(n, 0.0);
    v[0] = 1;
    return v;
}

TEST(SlopeTest, FractionalRamp) {
    // A ramp of 3.5 samples gives three weights of 1/3.5 = 0.2857 and a tail of 1 - 3/3.5 =
    // 0.1429. They add up to 1, so a steady input keeps its level.
    Slope s = SetupSlope(3.5, 1.0);
    EXPECT_EQ(s.nbuf, 5);
    const Vec y = run(s, ApplySlope, impulse(8));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(i)], 1 / 3.5, 1e-15) << i;
    EXPECT_NEAR(y[3], 1 - 3 / 3.5, 1e-15);
    for (int i = 4; i < 8; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(i)], 0.0, 1e-15) << i;
    DeleteSlope(s);
}

TEST(SlopeTest, WholeRampIsAMovingAverage) {
    Slope s = SetupSlope(4e-12, 1e-12);
    // The ramp is four whole samples, which leaves nothing for the fractional tail. The check has
    // a tolerance because 4e-12 / 1e-12 need not round to exactly 4.
    EXPECT_NEAR(s.c_tail, 0.0, 1e-15);
    const Vec y = run(s, ApplySlope, Vec(8, 1.0));
    const double expected[] = {0.25, 0.5, 0.75, 1, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(i)], expected[i], 1e-12) << i;
    DeleteSlope(s);
}

TEST(SlopeTest, ShortRampPassesThroughAndBadRampsAreRejected) {
    const Vec in = {1, -2, 3, 0.5};
    // A ramp no longer than one sample puts the whole weight on the current input.
    for (const double ramp : {1.0, 0.3}) {
        Slope s = SetupSlope(ramp, 1.0);
        const Vec y = run(s, ApplySlope, in);
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_NEAR(y[i], in[i], 1e-12);
        DeleteSlope(s);
    }
    const double inf = std::numeric_limits<double>::infinity();
    // The last pair has two finite positive values whose quotient, 1e600, overflows to infinity.
    // Checking the arguments one by one would not catch it.
    for (const auto &[ramp, dt] : {std::pair{0.0, 1.0}, std::pair{-2.0, 1.0}, std::pair{1.0, 0.0},
                                   std::pair{std::nan(""), 1.0}, std::pair{inf, 1.0},
                                   std::pair{1.0, -1.0}, std::pair{1e300, 1e-300}}) {
        Slope s = SetupSlope(ramp, dt);
        // nbuf 0 marks a rejected ramp. The block then copies its input exactly, hence the
        // comparison without tolerance.
        EXPECT_EQ(s.nbuf, 0) << ramp << "/" << dt;
        EXPECT_EQ(run(s, ApplySlope, in), in);
        DeleteSlope(s);
        // The sawtooth takes the sample interval first and the ramp last, the reverse of
        // SetupSlope.
        Sawtooth w = SetSawtooth(dt, 1.0, ramp);
        EXPECT_EQ(w.nbuf, 0);
        EXPECT_EQ(run(w, ApplySawtooth, in), in);
        DeleteSawtooth(w);
    }
}

TEST(SawtoothTest, RampThenDrop) {
    Sawtooth s = SetSawtooth(1.0, 1.0, 4.0);
    const Vec y = run(s, ApplySawtooth, Vec(8, 1.0));
    // A constant input climbs by 0.25 a sample for four samples, then drops to 0 and stays there.
    // The weights thus sum to zero: four of 0.25 and one of -1.
    const double expected[] = {0.25, 0.5, 0.75, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(i)], expected[i], 1e-12) << i;
    DeleteSawtooth(s);
}

TEST(RiseFallTest, UnitDCGainAndZeroRisePassThrough) {
    RiseFall r = SetRiseFall(1e-12, 7e-12);
    // 400 samples are many times the 7-sample rise, so the last value has settled.
    const Vec y = run(r, ApplyRiseFall, Vec(400, 0.7));
    EXPECT_NEAR(y.back(), 0.7, 1e-12);
    // The 1e-15 allows for rounding once the output is nearly flat.
    for (size_t i = 1; i < y.size(); ++i)
        EXPECT_GE(y[i] + 1e-15, y[i - 1]) << i; // no overshoot: monotone rise
    DeleteRiseFall(r);
    RiseFall pass = SetRiseFall(1e-12, 0.0);
    // With b0 at 1 the current input passes at full weight, and the exact comparison below shows
    // that no history is added.
    EXPECT_EQ(pass.b0, 1.0);
    const Vec in = {1, -2, 3};
    EXPECT_EQ(run(pass, ApplyRiseFall, in), in);
    DeleteRiseFall(pass);
}

TEST(RayleighTriangleTest, ConstantInputDecaysToZero) {
    Rayleigh r = SetRayleigh(1e-12, 1.0, 10e-12);
    const Vec y = run(r, ApplyRayleigh, Vec(600, 1.0));
    // Without this, a block that gave only zeros would pass the decay check that follows.
    EXPECT_GT(*std::max_element(y.begin(), y.end()), 0.1);
    EXPECT_NEAR(y.back(), 0.0, 1e-9);
    DeleteRayleigh(r);
    Triangle t = SetTriangle(1e-12, 2.0, 10e-12);
    const Vec z = run(t, ApplyTriangle, Vec(600, 1.0));
    // One sample is a tenth of the 10e-12 time constant. The first output is taken half a sample
    // in, 2 * e^-0.05 = 1.9025, and the next is e^-0.1 times that, 1.7214.
    EXPECT_NEAR(z[0], 2.0 * std::exp(-0.05), 1e-12);
    EXPECT_NEAR(z[1], z[0] * std::exp(-0.1), 1e-12);
    EXPECT_NEAR(z.back(), 0.0, 1e-9);
    DeleteTriangle(t);
    // A zero second argument must silence the block exactly, not just make it small.
    Rayleigh silent = SetRayleigh(1e-12, 0.0, 10e-12);
    for (double v : run(silent, ApplyRayleigh, Vec(20, 1.0)))
        EXPECT_EQ(v, 0.0);
    DeleteRayleigh(silent);
}

// After a block with reset, every block starts from rest again.
TEST(ShapingResetTest, ResetBlockThenFreshBlock) {
    const Vec in = {1, 0.5, -1, 2, 0, 3};
    auto check = [&](auto record, auto apply, auto release, const char *name) {
        // This run also leaves history in the record, so the later comparison fails if reset does
        // not clear it.
        const Vec fresh = run(record, apply, in, 0);
        // The output is dropped, since it may still contain that history. What counts is the state
        // left behind.
        run(record, apply, in, 1);
        EXPECT_EQ(run(record, apply, in, 0), fresh) << name;
        // The copies handed to run share one set of buffers, so they are released once, after the
        // last use.
        release(record);
    };
    check(SetupSlope(3.5, 1.0), ApplySlope, DeleteSlope, "slope");
    check(SetSawtooth(1.0, 0.7, 5.25), ApplySawtooth, DeleteSawtooth, "sawtooth");
    check(SetRiseFall(1.0, 3.0), ApplyRiseFall, DeleteRiseFall, "rise_fall");
    check(SetRayleigh(1.0, 1.0, 5.0), ApplyRayleigh, DeleteRayleigh, "rayleigh");
    check(SetTriangle(1.0, 1.0, 5.0), ApplyTriangle, DeleteTriangle, "triangle");
}

} // namespace
