// Eye metrics on pulse responses built from bit-spaced cursors.
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// An impulse whose pulse response (spb samples per bit, dt 1) holds the given
// values at the bit-spaced cursors: with spb 1 the pulse equals the impulse.
Vec cursors(const Vec &values, int n) {
    Vec h(static_cast<size_t>(n), 0.0);
    for (size_t i = 0; i < values.size(); ++i)
        h[i + 2] = values[i];
    return h;
}

TEST(EyeMetricsTest, PeakDistortion) {
    const Vec h = cursors({1.0, -0.2, 0.1}, 10);
    EXPECT_NEAR(MAX(h.data(), 10, 1, 1.0), 1.3, 1e-15);
    EXPECT_NEAR(PDA(h.data(), 10, 1, 1.0), 0.7, 1e-15);
    const Vec single = cursors({-0.8}, 10);
    EXPECT_NEAR(MAX(single.data(), 10, 1, 1.0), 0.8, 1e-15);
    EXPECT_NEAR(PDA(single.data(), 10, 1, 1.0), 0.8, 1e-15);
    // n <= spb: the main cursor alone.
    EXPECT_NEAR(MAX(h.data(), 4, 4, 1.0), 1.0, 1e-15);
    const Vec zero(8, 0.0);
    EXPECT_EQ(MAX(zero.data(), 8, 2, 1.0), 0.0);
    EXPECT_EQ(PDA(zero.data(), 8, 2, 1.0), 0.0);
    EXPECT_EQ(MAX(h.data(), 10, 0, 1.0), 0.0);
}

TEST(EyeMetricsTest, SignalToResidue) {
    // spb 2: the pulse of one impulse sample spans two samples; the window is
    // [peak - 1, peak + 1), so the second sample counts as residue.
    const Vec middle = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_NEAR(SNR(middle.data(), 8, 2, 1.0, 0.0), 1.0, 1e-12);
    // At the end of the response all energy lies inside the window.
    const Vec last = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_NEAR(SNR(last.data(), 8, 2, 1.0, 0.5), 0.25 * 1e9, 1e-3);
    const Vec negative = {0, 0, 0, 0, 0, 0, 0, -1};
    EXPECT_EQ(SNR(negative.data(), 8, 2, 1.0, 0.0), 0.0);
}

TEST(EyeMetricsTest, ErrorEnergy) {
    const Vec x = {1, -2, 2};
    EXPECT_DOUBLE_EQ(ErrEnergy(x.data(), 3, 2.0), 9.0 / 4.0);
    EXPECT_EQ(ErrEnergy(x.data(), 0, 2.0), 0.0);
}

} // namespace
