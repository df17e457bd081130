// The peaking filter: coefficients, responses, settings, reset and history.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/assertion_text.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// Owns the filter and the caller's pole and residue arrays.
struct Bank {
    std::vector<std::vector<Complex>> poles, residues;
    // These point into the inner vectors above, so those must not be resized once the constructor
    // has filled them.
    std::vector<const Complex *> pole_ptrs, residue_ptrs;
    Vec gains;
    PeakingFilter filt{};

    // Moves the arrays into the members first, because the pointers handed to the setup call must
    // refer to storage that lives as long as the filter.
    Bank(double T, std::vector<std::vector<Complex>> p, std::vector<std::vector<Complex>> r, Vec g)
        : poles(std::move(p)), residues(std::move(r)), gains(std::move(g)) {
        for (size_t s = 0; s < poles.size(); ++s) {
            pole_ptrs.push_back(poles[s].data());
            residue_ptrs.push_back(residues[s].data());
        }
        char msg[257] = {};
        // The pole count is read from setting 0 alone, so each setting must list the same number
        // of poles, and as many residues.
        filt = SetupPeakingFilter(T, static_cast<int>(poles.empty() ? 0 : poles[0].size()),
                                  static_cast<int>(poles.size()), pole_ptrs.data(),
                                  residue_ptrs.data(), gains.data(), msg, 256);
        // An empty message is the sign that setup had nothing to report.
        EXPECT_STREQ(msg, "");
    }
    ~Bank() { DeletePeakingFilter(filt); }

    // History stays in the filter between calls: with reset 0 a run continues where the last one
    // stopped, with reset 1 it starts from rest.
    Vec run(const Vec &in, int setting, int reset) {
        Vec out(in.size());
        ApplyPeakingFilter(in.data(), static_cast<int>(in.size()), filt, setting, reset,
                           out.data());
        return out;
    }
    // Gain at z = 1 of a setting: sum b / (1 - sum f).
    double dc_gain(int s) const {
        double b = 0, f = 0;
        for (int k = 0; k < filt.ncoef; ++k)
            b += filt.num[s][k];
        // There is one feedback coefficient fewer than numerator ones, since fbk[s][0] already
        // weighs the previous output. For one_pole this gives (0.0487706 + 0.0463920) / (1 -
        // 0.904837) = 1.
        for (int k = 0; k + 1 < filt.ncoef; ++k)
            f += filt.fbk[s][k];
        return b / (1 - f);
    }
};

// Needs n of at least 1, as the first element is written unconditionally.
Vec unit_impulse(size_t n) {
    Vec v(n, 0.0);
    v[0] = 1.0;
    return v;
}

// Returned as a single expression, so the Bank is built directly in the caller's variable. Its
// destructor deletes the filter, so a Bank must not be copied.
Bank one_pole() { return Bank(1e-11, {{cmplx(-1e10, 0)}}, {{cmplx(1, 0)}}, {1.0}); }

// Here pT = -0.1, so the feedback is e^-0.1 = 0.904837 and the second numerator term is e^-0.05 -
// e^-0.1 = 0.0463920. The response follows by hand: y[1] = 0.0463920 + 0.904837 * 0.0487706 =
// 0.0905214, and each later value is the one before times 0.904837.
TEST(PeakingFilterTest, OnePoleCoefficientsAndResponse) {
    Bank bank = one_pole();
    EXPECT_EQ(bank.filt.nsettings, 1);
    EXPECT_EQ(bank.filt.ncoef, 2);
    EXPECT_NEAR(bank.filt.num[0][0], 1 - std::exp(-0.05), 1e-15);
    EXPECT_NEAR(bank.filt.num[0][0], 0.0487706, 5e-8);
    EXPECT_NEAR(bank.filt.num[0][1], 0.0463920, 5e-8);
    EXPECT_NEAR(bank.filt.fbk[0][0], 0.904837, 5e-7);
    const Vec y = bank.run(unit_impulse(5), 0, 1);
    const double expected[] = {0.0487706, 0.0905214, 0.0819072, 0.0741127, 0.0670599};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(i)], expected[i], 5e-8) << i;
    EXPECT_NEAR(bank.dc_gain(0), 1.0, 1e-12);
}

Bank three_sections() {
    return Bank(1e-11, {{cmplx(-1e10, 2e10), cmplx(-1e10, -2e10), cmplx(-5e10, 0)}},
                {{cmplx(0.5, 0.25), cmplx(0.5, -0.25), cmplx(-0.2, 0)}}, {2.0});
}

TEST(PeakingFilterTest, ConjugatePairAndRealPoleWithGain) {
    Bank bank = three_sections();
    EXPECT_EQ(bank.filt.ncoef, 4);
    // Each section's gain at z = 1 is its scaled residue. The imaginary parts of the pair cancel,
    // which leaves 2 * (0.5 + 0.5 - 0.2) = 1.6.
    EXPECT_NEAR(bank.dc_gain(0), 1.6, 1e-12);
    // The stored residues already include the gain: 2 * (0.5 + 0.25i) = 1 + 0.5i. The expected
    // response below therefore applies no gain of its own.
    EXPECT_DOUBLE_EQ(bank.filt.configs[0].residues[0].re, 1.0);
    EXPECT_DOUBLE_EQ(bank.filt.configs[0].residues[0].im, 0.5);
    // Its impulse response is the sum of the sections' own responses:
    // h[0] = r(1 - Q), h[n] = r(1 - P) e^{p(n - 1/2)T}.
    const Vec y = bank.run(unit_impulse(60), 0, 1);
    // Must equal the interval used in three_sections, or the expected decay no longer fits the
    // filter.
    const double T = 1e-11;
    for (int n = 0; n < 60; ++n) {
        double expected = 0;
        for (int j = 0; j < 3; ++j) {
            const Complex p = bank.filt.configs[0].poles[j];
            const Complex r = bank.filt.configs[0].residues[j];
            const Complex P = imexp(cmplx(p.re * T, p.im * T));
            const Complex Q = imexp(cmplx(p.re * T / 2, p.im * T / 2));
            const Complex h =
                n == 0 ? improduct(r, imsub(cmplx(1, 0), Q))
                       : improduct(improduct(r, imsub(cmplx(1, 0), P)),
                                   imexp(cmplx(p.re * (n - 0.5) * T, p.im * (n - 0.5) * T)));
            // Adding real parts is enough, because the two conjugate sections have opposite
            // imaginary parts.
            expected += h.re;
        }
        EXPECT_NEAR(y[static_cast<size_t>(n)], expected, 1e-12) << n;
    }
}

TEST(PeakingFilterTest, NoSettingsPassesThrough) {
    // Value-initialised, so it has zero settings and null pointers; the setting number 5 must then
    // not be used as an index.
    PeakingFilter none{};
    const Vec in = {1, -2, 3};
    Vec out(3);
    ApplyPeakingFilter(in.data(), 3, none, 5, 1, out.data());
    EXPECT_EQ(out, in);
}

TEST(PeakingFilterTest, SettingOutOfRangeSelectsSettingZero) {
    Bank bank(1e-11, {{cmplx(-1e10, 0)}, {cmplx(-3e10, 0)}}, {{cmplx(1, 0)}, {cmplx(1, 0)}},
              {1.0, 2.0});
    const Vec in = unit_impulse(20);
    const Vec zero = bank.run(in, 0, 1);
    EXPECT_EQ(bank.run(in, 2, 1), zero);
    EXPECT_EQ(bank.run(in, -1, 1), zero);
    // Shows that the two settings really differ, without which the equalities above would prove
    // nothing.
    EXPECT_NE(bank.run(in, 1, 1), zero);
}

TEST(PeakingFilterTest, ResetFiltersFromRestAndLeavesRest) {
    Bank bank = three_sections();
    const Vec in = {1, 0.5, -0.25, 2, 0, 0, 1};
    bank.run(in, 0, 0); // leave history behind
    // Equal results show that the history left by the run above is cleared before filtering; the
    // zero checks below show that it is cleared again afterwards.
    const Vec first = bank.run(in, 0, 1);
    const Vec second = bank.run(in, 0, 1);
    EXPECT_EQ(first, second);
    for (int k = 0; k < bank.filt.ncoef; ++k) {
        EXPECT_EQ(bank.filt.peak_in[k], 0.0);
        EXPECT_EQ(bank.filt.peak_out[k], 0.0);
    }
}

TEST(PeakingFilterTest, HistoryIsSharedAcrossSettings) {
    Bank bank(1e-11, {{cmplx(-1e10, 0)}, {cmplx(-1e10, 0)}}, {{cmplx(1, 0)}, {cmplx(1, 0)}},
              {1.0, 1.0});
    Vec in = unit_impulse(10);
    // The reset also leaves the filter at rest, so the head can start with reset 0 and still match
    // the whole run.
    const Vec whole = bank.run(in, 0, 1);
    Vec head(in.begin(), in.begin() + 4), tail(in.begin() + 4, in.end());
    const Vec a = bank.run(head, 0, 0);
    const Vec b = bank.run(tail, 1, 0); // same coefficients, other setting
    // Output 4 depends on the input and output of sample 3, which were filtered under setting 0,
    // so it matches only if setting 1 sees the same history.
    EXPECT_EQ(b[0], whole[4]);
}

// Zero residues: the x86-64 builds stop the section list there; the i386
// builds keep the section, which leaves the response unchanged.
TEST(PeakingFilterTest, ZeroResidue) {
    const Vec in = unit_impulse(40);
    // With the zero residue in first place, a list that stops there is empty and the output is
    // exactly zero.
    Bank first_zero(1e-11, {{cmplx(-1e10, 0), cmplx(-3e10, 0)}}, {{cmplx(0, 0), cmplx(1, 0)}},
                    {1.0});
    const Vec y = first_zero.run(in, 0, 1);
    Bank without(1e-11, {{cmplx(-1e10, 0)}}, {{cmplx(1, 0)}}, {1.0});
    Bank middle_zero(1e-11, {{cmplx(-1e10, 0), cmplx(-3e10, 0)}}, {{cmplx(1, 0), cmplx(0, 0)}},
                     {1.0});
    const Vec reference = without.run(in, 0, 1);
    const Vec with_zero = middle_zero.run(in, 0, 1);
    // Both treatments agree here: either the list ends after the first section, or the second adds
    // nothing but rounding, hence the tolerance.
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(with_zero[i], reference[i], 1e-13) << i;
    // Pointer size tells the two kinds of build apart.
    if (sizeof(void *) == 8) {
        for (double v : y)
            EXPECT_EQ(v, 0.0);
    } else {
        Bank only_second(1e-11, {{cmplx(-3e10, 0)}}, {{cmplx(1, 0)}}, {1.0});
        const Vec expected = only_second.run(in, 0, 1);
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_NEAR(y[i], expected[i], 1e-13) << i;
    }
}

// The gain multiplies the residues, so this is the zero residue case reached through the gain, and
// the output is exactly zero whichever way such a section is treated.
TEST(PeakingFilterTest, GainZeroGivesZeroOutput) {
    Bank bank(1e-11, {{cmplx(-1e10, 0)}}, {{cmplx(1, 0)}}, {0.0});
    for (double v : bank.run(unit_impulse(8), 0, 1))
        EXPECT_EQ(v, 0.0);
}

TEST(PeakingFilterDeathTest, MissingHistoryStops) {
    Bank bank = one_pole();
    // A copy of the struct only, so clearing a pointer in it leaves the one that bank's destructor
    // needs.
    PeakingFilter broken = bank.filt;
    broken.peak_in = nullptr;
    const double x = 1;
    double y = 0;
    EXPECT_DEATH(ApplyPeakingFilter(&x, 1, broken, 0, 0, &y),
                 assertion_pattern("Orvane_AMI_Model", "ApplyPeakingFilter", "filt.peak_in"));
    // Restores peak_in, so that the second death can only come from the peak_out check.
    broken = bank.filt;
    broken.peak_out = nullptr;
    EXPECT_DEATH(ApplyPeakingFilter(&x, 1, broken, 0, 0, &y),
                 assertion_pattern("Orvane_AMI_Model", "ApplyPeakingFilter", "filt.peak_out"));
}

} // namespace
