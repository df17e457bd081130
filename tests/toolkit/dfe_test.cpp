// The decision-feedback equalizer in both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/ami_limits.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// Owns one DFE and the message text its setup may write; the destructor frees the DFE, so a test
// must not delete f.dfe itself. impulse() passes a whole response and no decisions, while
// samples() passes a waveform with one decision per tap, not one per sample.
struct DfeFixture {
    char msg[ami::kMessageBuffer] = {};
    DFE dfe{};
    DfeFixture(const char *mode, const Vec &taps, int spb, double min_tap = -1, double max_tap = 1,
               double step = 0.01, double mu = 0.1) {
        dfe = SetupDFE(static_cast<int>(taps.size()), taps.empty() ? nullptr : taps.data(), spb,
                       min_tap, max_tap, step, mode, mu, msg, ami::kMessageSize);
    }
    ~DfeFixture() { DeleteDFE(dfe); }
    Vec impulse(const Vec &in, double dt) {
        Vec out(in.size());
        ApplyDFE(in.data(), static_cast<int>(in.size()), dfe, 1, dt, nullptr, out.data());
        return out;
    }
    Vec samples(const Vec &in, const Vec &decisions) {
        Vec out(in.size());
        ApplyDFE(in.data(), static_cast<int>(in.size()), dfe, 0, 1.0, decisions.data(), out.data());
        return out;
    }
};

const Vec kResponse = {0.0, 0.2, 1.0, 0.5, 0.3, -0.1, 0.05, 0.0, 0.0, 0.0};

TEST(DFETest, UnknownModeIsOffWithMessage) {
    DfeFixture f("Automatic", {0.1}, 1);
    EXPECT_EQ(f.dfe.mode, Off);
    EXPECT_STREQ(f.msg, "**Error** **Warning** Control mode Automatic not recognized. "
                        "Defaulting to \"off\".\n");
    EXPECT_EQ(f.impulse(kResponse, 0.5), kResponse);
    EXPECT_EQ(f.samples(kResponse, {0.5}), kResponse);
}

// Calls SetupDFE directly because the fixture passes null only together with a count of zero; here
// three taps exist without initial values.
TEST(DFETest, NullTapsAreZeroAndLeaveTheResponse) {
    for (const char *mode : {"fixed", "adapt"}) {
        char msg[ami::kMessageBuffer] = {};
        DFE dfe = SetupDFE(3, nullptr, 1, -1, 1, 0.01, mode, 0.1, msg, ami::kMessageSize);
        EXPECT_EQ(dfe.taps[2], 0.0);
        Vec out(kResponse.size());
        ApplyDFE(kResponse.data(), 10, dfe, 1, 0.5, nullptr, out.data());
        EXPECT_EQ(out, kResponse) << mode;
        DeleteDFE(dfe);
    }
}

TEST(DFETest, AutoImpulseCancelsEveryCursor) {
    const double dt = 0.5;
    DfeFixture f("auto", {0, 0, 0}, 1);
    const Vec out = f.impulse(kResponse, dt);
    // Peak at 2: cursors 3, 4, 5.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out[static_cast<size_t>(3 + k)], 0.0) << k;
        // The tap is the negated cursor times dt, so tap / dt removes the cursor: for k = 0 it is
        // -0.5 * 0.5 = -0.25, and 0.5 - 0.25 / 0.5 = 0.
        EXPECT_DOUBLE_EQ(f.dfe.taps[k], -kResponse[static_cast<size_t>(3 + k)] * dt);
    }
    EXPECT_EQ(out[2], 1.0);
    // The fourth cursor lies beyond the three taps and keeps its value.
    EXPECT_EQ(out[6], 0.05);
}

TEST(DFETest, AutoImpulseWithWiderBitsScalesTheCursor) {
    const double dt = 0.25;
    DfeFixture f("on", {0, 0}, 2);
    const Vec out = f.impulse(kResponse, dt);
    // With the peak at 2 the cursors sit at 4 and 6. The correction is spb times the sample, so
    // the sign flips: 0.3 - 2 * 0.3 = -0.3.
    EXPECT_DOUBLE_EQ(out[4], (1 - 2) * kResponse[4]);
    EXPECT_DOUBLE_EQ(out[6], (1 - 2) * kResponse[6]);
}

TEST(DFETest, FixedTapsWrapPastTheEnd) {
    const double dt = 0.5;
    Vec response(8, 0.0);
    response[6] = 1.0; // peak = n - spb with spb 2
    DfeFixture f("fixed", {0.1, 0.2}, 2);
    const Vec out = f.impulse(response, dt);
    // The cursors at 6 + 2 and 6 + 4 wrap modulo 8 to samples 0 and 2.
    EXPECT_DOUBLE_EQ(out[0], 0.1 / dt);
    EXPECT_DOUBLE_EQ(out[2], 0.2 / dt);
    EXPECT_EQ(f.dfe.taps[0], 0.1);
}

TEST(DFETest, EmptyOrSilentResponseIsLeftAlone) {
    DfeFixture f("auto", {0.3, 0.4}, 1);
    const Vec silent(6, 0.0);
    EXPECT_EQ(f.impulse(silent, 1.0), silent);
    // Without a peak there are no cursors to measure, so even auto mode keeps the taps from setup.
    EXPECT_EQ(f.dfe.taps[0], 0.3);
    double none = 0;
    ApplyDFE(&none, 0, f.dfe, 1, 1.0, nullptr, &none);
    EXPECT_EQ(f.dfe.taps[1], 0.4);
}

TEST(DFETest, SampleFormQuantisesTapsDownward) {
    const double step = 0.01;
    // Rounding down gives -1 and 0 steps, which sum to -step. Truncation toward zero would lose
    // the first tap, and rounding to nearest would raise the second to a whole step.
    DfeFixture f("fixed", {-0.5 * step, 0.99 * step}, 1, -1, 1, step);
    const Vec out = f.samples({0.0}, {1.0, 1.0});
    EXPECT_DOUBLE_EQ(out[0], -step);
    EXPECT_EQ(f.dfe.taps[0], -0.5 * step); // the stored tap keeps its value
}

TEST(DFETest, AdaptHoldsTapsAtTheirLimits) {
    // A tap set up outside the limits stays there until the first update.
    DfeFixture f("adapt", {-0.05, 2.0}, 1, -0.1, 0.1, 0.001, 1.0);
    EXPECT_EQ(f.dfe.taps[1], 2.0);
    // Output 1 + taps: the update drives tap 0 down, past its limit.
    f.samples({1.0}, {1.0, 0.0});
    // The output is about 1 - 0.05 = 0.95, so the update asks for -0.05 - 1.0 * 0.95 = -1.0 and
    // the limit stops it at -0.1.
    EXPECT_EQ(f.dfe.taps[0], -0.1);
    // The decision for this tap is 0, so its update adds nothing, yet the limit still pulls 2.0
    // down to 0.1.
    EXPECT_EQ(f.dfe.taps[1], 0.1);
}

TEST(DFETest, AutoAdaptsOnSamplesAndSharesTaps) {
    DfeFixture f("auto", {0.0}, 1, -1, 1, 0.25, 0.5);
    DFE copy = f.dfe;
    const Vec out = f.samples({0.2, 0.2}, {0.5});
    // First sample: out 0.2, tap -= 0.5*0.2*0.5 to -0.05, which the second
    // sample applies as one whole step down, -0.25.
    EXPECT_DOUBLE_EQ(out[0], 0.2);
    EXPECT_DOUBLE_EQ(out[1], 0.2 + (-0.25 * 0.5));
    EXPECT_DOUBLE_EQ(f.dfe.taps[0], -0.05 - 0.5 * out[1] * 0.5);
    // Copying a DFE shares its tap storage, so adaptation shows in both and only one of them may
    // be deleted.
    EXPECT_EQ(copy.taps[0], f.dfe.taps[0]);
}

TEST(DFETest, NoTapsOnlyCopies) {
    // The tap pointer is null here, and data() of the empty decisions may be null too.
    DfeFixture f("auto", {}, 1);
    EXPECT_EQ(f.impulse(kResponse, 1.0), kResponse);
    EXPECT_EQ(f.samples(kResponse, {}), kResponse);
}

} // namespace
