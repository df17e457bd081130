// The peaking filter: coefficients, responses, settings, reset and history.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/ami_limits.h"
#include "tests/assertion_text.h"
#include "tests/data/reference_vectors.inc"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// Owns the filter and the caller's pole and residue arrays.
struct Bank {
    // Inner arrays are indexed [setting][pole]. The constructor passes the size of poles[0] for
    // the whole bank, so each setting must list the same number of poles and residues.
    std::vector<std::vector<Complex>> poles, residues;
    std::vector<const Complex *> pole_ptrs, residue_ptrs;
    Vec gains;
    PeakingFilter filt{};

    // The vectors are moved into the members before their data() pointers are collected, so the
    // filter is built from storage that lives as long as the Bank.
    Bank(double T, std::vector<std::vector<Complex>> p, std::vector<std::vector<Complex>> r, Vec g)
        : poles(std::move(p)), residues(std::move(r)), gains(std::move(g)) {
        for (size_t s = 0; s < poles.size(); ++s) {
            pole_ptrs.push_back(poles[s].data());
            residue_ptrs.push_back(residues[s].data());
        }
        char msg[ami::kMessageBuffer] = {};
        // An empty bank passes zero poles and zero settings. The conditional keeps poles[0] from
        // being read when there is none.
        filt = SetupPeakingFilter(T, static_cast<int>(poles.empty() ? 0 : poles[0].size()),
                                  static_cast<int>(poles.size()), pole_ptrs.data(),
                                  residue_ptrs.data(), gains.data(), msg, ami::kMessageSize);
        EXPECT_STREQ(msg, "");
    }
    // A copied Bank would hold the same filter arrays and release them a second time. The makers
    // below therefore return a temporary directly, which C++17 constructs in the caller's variable
    // without a copy.
    ~Bank() { DeletePeakingFilter(filt); }

    // With reset 0 the history in filt carries over from one run to the next, so the order of
    // calls matters. With reset 1 the result does not depend on earlier runs.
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
        // There is one feedback coefficient fewer than numerator coefficients, since the current
        // output has an implied weight of 1. The recursion adds the feedback terms, hence 1 - f
        // below. For the one-pole bank, f = e^-0.1 = 0.9048, and the numerators sum to 0.0952,
        // which gives a gain of 1.
        for (int k = 0; k + 1 < filt.ncoef; ++k)
            f += filt.fbk[s][k];
        return b / (1 - f);
    }
};

// Needs n of at least 1, because v[0] is written without a check.
Vec unit_impulse(size_t n) {
    Vec v(n, 0.0);
    v[0] = 1.0;
    return v;
}

Bank one_pole() { return Bank(1e-11, {{cmplx(-1e10, 0)}}, {{cmplx(1, 0)}}, {1.0}); }

// The golden vectors come from tools/make_reference_vectors.py, which builds
// the coefficients and runs the recursion from their definitions.
void expect_coefficients(const Bank &bank, const double *num, const double *fbk) {
    // The bound is relative, a little under two machine epsilons of the reference value. The
    // 1e-300 keeps it above zero where a reference coefficient is 0.
    for (int k = 0; k < bank.filt.ncoef; ++k)
        EXPECT_NEAR(bank.filt.num[0][k], num[k], 4e-16 * std::fabs(num[k]) + 1e-300) << k;
    for (int k = 0; k + 1 < bank.filt.ncoef; ++k)
        EXPECT_NEAR(bank.filt.fbk[0][k], fbk[k], 4e-16 * std::fabs(fbk[k])) << k;
}

// With the reference coefficients in place the recursion itself, summed
// oldest term first in its fixed grouping, must agree bit for bit.
void expect_exact_recursion(Bank &bank, const double *num, const double *fbk, const Vec &in,
                            const double *expected) {
    // This overwrites the bank's own coefficients and they stay overwritten. A test that also
    // checks the computed ones must call expect_coefficients first, or it would compare the
    // reference with itself.
    for (int k = 0; k < bank.filt.ncoef; ++k)
        bank.filt.num[0][k] = num[k];
    for (int k = 0; k + 1 < bank.filt.ncoef; ++k)
        bank.filt.fbk[0][k] = fbk[k];
    // Starting with reset lets one bank be used for several inputs in turn. Expected must hold at
    // least as many values as the input.
    const Vec y = bank.run(in, 0, 1);
    // Stops at the first mismatch, since feedback would carry the same error into the samples
    // after it.
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y[i], expected[i]) << "sample " << i;
}

TEST(PeakingFilterTest, OnePoleCoefficientsAndResponse) {
    Bank bank = one_pole();
    EXPECT_EQ(bank.filt.nsettings, 1);
    EXPECT_EQ(bank.filt.ncoef, 2);
    // pT = -1e10 * 1e-11 = -0.1. The first numerator uses half a step, 1 - e^-0.05 = 0.0488, and
    // the feedback a whole one, e^-0.1 = 0.9048.
    EXPECT_NEAR(bank.filt.num[0][0], 1 - std::exp(-0.05), 1e-15);
    EXPECT_NEAR(bank.filt.fbk[0][0], std::exp(-0.1), 1e-15);
    expect_coefficients(bank, kOnePoleNum, kOnePoleFbk);
    const Vec y = bank.run(unit_impulse(60), 0, 1);
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_NEAR(y[i], kOnePoleImpulse[i], 1e-15) << i;
    expect_exact_recursion(bank, kOnePoleNum, kOnePoleFbk, unit_impulse(60), kOnePoleImpulse);
    // By now the bank holds the reference coefficients written by the call above, so this checks
    // the gain of the reference set.
    EXPECT_NEAR(bank.dc_gain(0), 1.0, 1e-12);
}

// The complex poles and their residues come as conjugates, so their imaginary parts cancel and the
// response is real. The third section is a real pole with a negative residue.
Bank three_sections() {
    return Bank(1e-11, {{cmplx(-1e10, 2e10), cmplx(-1e10, -2e10), cmplx(-5e10, 0)}},
                {{cmplx(0.5, 0.25), cmplx(0.5, -0.25), cmplx(-0.2, 0)}}, {2.0});
}

TEST(PeakingFilterTest, ConjugatePairAndRealPoleWithGain) {
    Bank bank = three_sections();
    EXPECT_EQ(bank.filt.ncoef, 4);
    // A section's impulse response sums to its residue: r(1 - Q) + rQ = r. The total is therefore
    // 2.0 * (0.5 + 0.5 - 0.2) = 1.6.
    EXPECT_NEAR(bank.dc_gain(0), 1.6, 1e-12);
    // The stored residue already includes the setting's gain: 0.5 * 2 = 1.0 and 0.25 * 2 = 0.5.
    // The loop below must not apply the gain again.
    EXPECT_DOUBLE_EQ(bank.filt.configs[0].residues[0].re, 1.0);
    EXPECT_DOUBLE_EQ(bank.filt.configs[0].residues[0].im, 0.5);
    // Its impulse response is the sum of the sections' own responses:
    // h[0] = r(1 - Q), h[n] = r(1 - P) e^{p(n - 1/2)T}.
    const Vec y = bank.run(unit_impulse(60), 0, 1);
    const double T = 1e-11;
    for (int n = 0; n < 60; ++n) {
        double expected = 0;
        for (int j = 0; j < 3; ++j) {
            const Complex p = bank.filt.configs[0].poles[j];
            const Complex r = bank.filt.configs[0].residues[j];
            const Complex P = imexp(cmplx(p.re * T, p.im * T));
            const Complex Q = imexp(cmplx(p.re * T / 2, p.im * T / 2));
            // The first sample covers half a step and later ones a whole step. For the real pole,
            // r = -0.4 and Q = e^-0.25, so h[0] = -0.4 * 0.2212 = -0.0885.
            const Complex h =
                n == 0 ? improduct(r, imsub(cmplx(1, 0), Q))
                       : improduct(improduct(r, imsub(cmplx(1, 0), P)),
                                   imexp(cmplx(p.re * (n - 0.5) * T, p.im * (n - 0.5) * T)));
            // Summing the real parts is enough, because those of the pair are equal and their
            // imaginary parts have opposite signs.
            expected += h.re;
        }
        EXPECT_NEAR(y[static_cast<size_t>(n)], expected, 1e-12) << n;
    }
}

TEST(PeakingFilterTest, ThreeSectionsMatchTheReference) {
    Bank bank = three_sections();
    // Must precede the recursion checks, which replace these coefficients.
    expect_coefficients(bank, kThreeNum, kThreeFbk);
    expect_exact_recursion(bank, kThreeNum, kThreeFbk, unit_impulse(60), kThreeImpulse);
    const Vec noise(std::begin(kFilterNoise), std::end(kFilterNoise));
    expect_exact_recursion(bank, kThreeNum, kThreeFbk, noise, kThreeNoiseOut);
}

TEST(PeakingFilterTest, NoSettingsPassesThrough) {
    // A zeroed record has no settings and no history arrays. Setting 5 and the reset flag must
    // then have no effect, and there is nothing to release.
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
    // Valid settings are 0 and 1, so 2 is the first value past the end and -1 the first below.
    EXPECT_EQ(bank.run(in, 2, 1), zero);
    EXPECT_EQ(bank.run(in, -1, 1), zero);
    // Shows that the two settings really differ. Without it the checks above would pass even if
    // the setting were ignored.
    EXPECT_NE(bank.run(in, 1, 1), zero);
}

TEST(PeakingFilterTest, ResetFiltersFromRestAndLeavesRest) {
    Bank bank = three_sections();
    const Vec in = {1, 0.5, -0.25, 2, 0, 0, 1};
    bank.run(in, 0, 0); // leave history behind
    // This run begins with history present and the next one without. They agree only if reset
    // clears the history before filtering; clearing it just afterwards would let the old samples
    // into this run.
    const Vec first = bank.run(in, 0, 1);
    const Vec second = bank.run(in, 0, 1);
    EXPECT_EQ(first, second);
    for (int k = 0; k < bank.filt.ncoef; ++k) {
        EXPECT_EQ(bank.filt.peak_in[k], 0.0);
        EXPECT_EQ(bank.filt.peak_out[k], 0.0);
    }
}

TEST(PeakingFilterTest, HistoryIsSharedAcrossSettings) {
    // Both settings have equal coefficients, so a change of setting can show up only through the
    // history.
    Bank bank(1e-11, {{cmplx(-1e10, 0)}, {cmplx(-1e10, 0)}}, {{cmplx(1, 0)}, {cmplx(1, 0)}},
              {1.0, 1.0});
    Vec in = unit_impulse(10);
    // The reset also leaves the filter at rest, which lets the head run below start clean with
    // reset 0.
    const Vec whole = bank.run(in, 0, 1);
    Vec head(in.begin(), in.begin() + 4), tail(in.begin() + 4, in.end());
    const Vec a = bank.run(head, 0, 0);
    // The tail input is all zeros, so its output comes entirely from the history. A separate
    // history for each setting would give zeros here.
    const Vec b = bank.run(tail, 1, 0); // same coefficients, other setting
    EXPECT_EQ(a, Vec(whole.begin(), whole.begin() + 4));
    EXPECT_EQ(b, Vec(whole.begin() + 4, whole.end()));
}

// Zero residues: the x86-64 builds stop the section list there; the i386
// builds keep the section, which leaves the response unchanged.
TEST(PeakingFilterTest, ZeroResidue) {
    const Vec in = unit_impulse(40);
    Bank first_zero(1e-11, {{cmplx(-1e10, 0), cmplx(-3e10, 0)}}, {{cmplx(0, 0), cmplx(1, 0)}},
                    {1.0});
    // On 64-bit builds the leading zero residue ends the list before any section is added, so this
    // output is exactly zero.
    const Vec y = first_zero.run(in, 0, 1);
    Bank without(1e-11, {{cmplx(-1e10, 0)}}, {{cmplx(1, 0)}}, {1.0});
    Bank middle_zero(1e-11, {{cmplx(-1e10, 0), cmplx(-3e10, 0)}}, {{cmplx(1, 0), cmplx(0, 0)}},
                     {1.0});
    const Vec reference = without.run(in, 0, 1);
    const Vec with_zero = middle_zero.run(in, 0, 1);
    // A tolerance is needed because a build that keeps the extra section computes the same
    // response from different coefficients.
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(with_zero[i], reference[i], 1e-13) << i;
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

TEST(PeakingFilterTest, GainZeroGivesZeroOutput) {
    // The gain scales the residues, so the numerators vanish and the zero is exact, with no
    // tolerance.
    Bank bank(1e-11, {{cmplx(-1e10, 0)}}, {{cmplx(1, 0)}}, {0.0});
    for (double v : bank.run(unit_impulse(8), 0, 1))
        EXPECT_EQ(v, 0.0);
}

TEST(PeakingFilterDeathTest, MissingHistoryStops) {
    Bank bank = one_pole();
    // The copy shares its arrays with the bank, but clearing a pointer in it leaves the bank's
    // record whole for its destructor. The death checks run in a child process, so this test
    // carries on after each.
    PeakingFilter broken = bank.filt;
    broken.peak_in = nullptr;
    const double x = 1;
    double y = 0;
    EXPECT_DEATH(ApplyPeakingFilter(&x, 1, broken, 0, 0, &y),
                 assertion_pattern("Orvane_AMI_Model", "ApplyPeakingFilter", "filt.peak_in"));
    // Restores peak_in, so that the second check gets past the first assertion and reaches the one
    // for peak_out.
    broken = bank.filt;
    broken.peak_out = nullptr;
    EXPECT_DEATH(ApplyPeakingFilter(&x, 1, broken, 0, 0, &y),
                 assertion_pattern("Orvane_AMI_Model", "ApplyPeakingFilter", "filt.peak_out"));
}

} // namespace
