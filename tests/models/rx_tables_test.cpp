// The receiver's constant data: the two amplifier curves and the four
// peaking-filter sets.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "models/rx/rx_tables.h"

namespace {

using pyx_rx::FilterSet;

// The point count is even, so no point sits at zero: the step is 0.8 / 67 = 0.01194, and points 33
// and 34 lie half a step to either side.
TEST(RxCurvesTest, SixtyEightOddPoints) {
    const auto x = pyx_rx::odd_curve(pyx_rx::kCurveX);
    const auto pre = pyx_rx::odd_curve(pyx_rx::kPreCurve);
    const auto post = pyx_rx::odd_curve(pyx_rx::kPostCurve);
    ASSERT_EQ(x.size(), 68u);
    EXPECT_EQ(x[0], -0.4);
    EXPECT_EQ(x[67], 0.4);
    EXPECT_EQ(x[33], -0.00597);
    EXPECT_EQ(x[34], 0.00597);
    // Mirrored points must be exact negations, so those comparisons have no tolerance; only the
    // grid formula gets one, for its own rounding.
    for (size_t i = 0; i < 68; ++i) {
        EXPECT_EQ(x[67 - i], -x[i]);
        EXPECT_EQ(pre[67 - i], -pre[i]);
        EXPECT_EQ(post[67 - i], -post[i]);
        // -0.4 + i 0.8 / 67, rounded to six decimals.
        EXPECT_NEAR(x[i], std::round((-0.4 + static_cast<double>(i) * 0.8 / 67) * 1e6) / 1e6, 1e-12)
            << i;
        if (i > 0) {
            EXPECT_GT(x[i], x[i - 1]);
        }
    }
    EXPECT_EQ(pre[39], 0.102);
    EXPECT_EQ(post[50], 0.225795);
    // The curves flatten toward the ends: 0.379 / 0.4 is about 0.95 and 0.293 / 0.4 about 0.73,
    // well under the gains near zero.
    EXPECT_EQ(pre[67], 0.379);
    EXPECT_EQ(post[67], 0.293);
    // Small-signal gains of about 1.57 and 1.35.
    EXPECT_NEAR(pre[34] / x[34], 1.57, 0.01);
    EXPECT_NEAR(post[34] / x[34], 1.35, 0.01);
}

using Cx = std::complex<double>;

// The tables are flat, with set.terms entries per setting, so the stride depends on the set:
// setting 15, term 1 is entry 46 with 3 terms but entry 91 with 6.
Cx pole(const FilterSet &set, int s, int k) {
    const Complex &p = set.poles[s * set.terms + k];
    return {p.re, p.im};
}
Cx residue(const FilterSet &set, int s, int k) {
    const Complex &r = set.residues[s * set.terms + k];
    return {r.re, r.im};
}

// The response of setting s: the sum of r p / (p - j w).
Cx response(const FilterSet &set, int s, double w) {
    Cx h = 0;
    // At w = 0 each p / (p - j w) is 1, which leaves the plain sum of the residues; the
    // zero-frequency gain check relies on this.
    for (int k = 0; k < set.terms; ++k)
        h += residue(set, s, k) * pole(set, s, k) / (pole(set, s, k) - Cx(0, w));
    return h;
}

// What one filter set must satisfy. The pole limits are in radians per second, because response()
// is evaluated at w = 2 pi f.
struct SetCase {
    const char *label;
    double cs;
    int terms;
    double slowest_lo, slowest_hi; // the least negative real part
    double fastest;                // the most negative real part allowed
    double max_imag;
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.label; }

class RxFilterSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(RxFilterSets, ShapeAndProperties) {
    const SetCase &c = GetParam();
    const FilterSet set = pyx_rx::filter_set_for(c.cs);
    ASSERT_EQ(set.terms, c.terms);
    // The extremes are gathered over the 16 settings together. Real parts are negative, so slowest
    // starts far below them and takes the maximum, while fastest starts at 0 and takes the
    // minimum.
    double slowest = -1e300, fastest = 0, imag = 0;
    for (int s = 0; s < 16; ++s)
        for (int k = 0; k < set.terms; ++k) {
            const Cx p = pole(set, s, k), r = residue(set, s, k);
            // A negative real part makes the term's response decay; a pole on or right of the
            // imaginary axis would ring on or grow.
            EXPECT_LT(p.real(), 0) << s << " " << k;
            EXPECT_FALSE(r.real() == 0 && r.imag() == 0) << s << " " << k;
            slowest = std::max(slowest, p.real());
            fastest = std::min(fastest, p.real());
            imag = std::max(imag, std::fabs(p.imag()));
            // The positive imaginary part comes first in a pair. The bound on k + 1 keeps the
            // lookup from running into the next setting's poles.
            if (p.imag() > 0) {
                // A complex pole is followed by its conjugate with the
                // conjugate residue.
                ASSERT_LT(k + 1, set.terms);
                EXPECT_EQ(pole(set, s, k + 1), std::conj(p)) << s << " " << k;
                EXPECT_NEAR(std::abs(residue(set, s, k + 1) - std::conj(r)), 0.0,
                            1e-15 * std::abs(r));
            }
        }
    EXPECT_GE(slowest, c.slowest_lo);
    EXPECT_LE(slowest, c.slowest_hi);
    EXPECT_GE(fastest, c.fastest);
    EXPECT_LE(imag, c.max_imag);
    // Zero-frequency gain: the sum of the residues rises with the setting.
    double previous = 0;
    for (int s : {0, 7, 15}) {
        Cx sum = 0;
        for (int k = 0; k < set.terms; ++k)
            sum += residue(set, s, k);
        // Conjugate residues cancel their imaginary parts, so the gain is real. The four sets
        // share the same expected gains, about -3.3 dB at setting 0 and 9.5 dB at setting 15.
        EXPECT_NEAR(sum.imag(), 0.0, 1e-12);
        EXPECT_GT(sum.real(), previous);
        previous = sum.real();
        const double expected = s == 0 ? 0.686 : s == 7 ? 1.314 : 2.976;
        EXPECT_NEAR(sum.real(), expected, 0.02) << s;
    }
}

// Each set stays a close relative of the 3-term set at the same setting:
// within 1.5 dB of it from DC to 10 GHz.
TEST_P(RxFilterSets, CloseToTheThreeTermSet) {
    const FilterSet set = pyx_rx::filter_set_for(GetParam().cs);
    const FilterSet nominal = pyx_rx::filter_set_for(3e-13);
    const double pi = std::acos(-1.0);
    for (int s = 0; s < 16; ++s)
        for (double f = 0; f <= 10e9; f += 0.25e9) {
            const double ratio =
                std::abs(response(set, s, 2 * pi * f)) / std::abs(response(nominal, s, 2 * pi * f));
            EXPECT_NEAR(20 * std::log10(ratio), 0.0, 1.5) << "setting " << s << " at " << f;
        }
}

// One cs from each interval between the thresholds 1e-13, 2.75e-13 and 4.5e-13. The labels become
// test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sets, RxFilterSets,
    ::testing::Values(SetCase{"below_1e_13", 0.5e-13, 6, -3.5e7, -3.3e7, -8.4e10, 4.0e10},
                      SetCase{"below_2_75e_13", 2e-13, 6, -2.7e9, -2.5e9, -5.65e10, 4.0e10},
                      SetCase{"below_4_5e_13", 3e-13, 3, -9.0e9, -8.9e9, -4.91e10, 2.6e10},
                      SetCase{"from_4_5e_13", 5e-13, 10, -2.8e9, -2.6e9, -8.36e10, 3.97e10}),
    [](const ::testing::TestParamInfo<SetCase> &param) { return param.param.label; });

// The thresholds of "cs", and the 3-term set exactly as given.
TEST(RxFilterSetsTest, ThresholdsAndNominalValues) {
    EXPECT_EQ(pyx_rx::filter_set_for(0.999e-13).terms, 6);
    // Two of the sets have 6 terms, so the term count cannot tell them apart and their poles are
    // compared instead. A threshold value itself belongs to the upper set.
    EXPECT_EQ(pyx_rx::filter_set_for(1e-13).poles, pyx_rx::filter_set_for(2.7e-13).poles);
    EXPECT_NE(pyx_rx::filter_set_for(0.999e-13).poles, pyx_rx::filter_set_for(1e-13).poles);
    EXPECT_EQ(pyx_rx::filter_set_for(2.75e-13).terms, 3);
    EXPECT_EQ(pyx_rx::filter_set_for(4.49e-13).terms, 3);
    EXPECT_EQ(pyx_rx::filter_set_for(4.5e-13).terms, 10);
    const FilterSet n = pyx_rx::filter_set_for(3e-13);
    EXPECT_EQ(n.poles[0].re, -36301794262.61385);
    EXPECT_EQ(n.poles[0].im, 18187308190.16203);
    EXPECT_EQ(n.residues[0].re, 0.6880570744908718);
    EXPECT_EQ(n.residues[0].im, -1.162750206383022);
    EXPECT_EQ(n.residues[3 * 3 + 2].im, 5.551115123125783e-17);
    EXPECT_EQ(n.residues[15 * 3 + 2].re, -4.431159410266249);
    EXPECT_EQ(n.poles[15 * 3 + 1].re, -9601712459.019556);
}

} // namespace
