// The receiver's noise, the statistical eye with noise and jitter, and the
// jitter analysis, on inputs whose answers come from elsewhere: heights from
// tools/statistical_noise_eye.py, jitter drawn here with the standard
// library's own generator and known parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/prbs.h"
#include "link/eye.h"
#include "link/impairments/noise.h"
#include "link/jitter/jitter_analysis.h"
#include "link/sweep/cases.h"

namespace {

using namespace ami_link;

struct NoiseEyeCase {
    const char *name;
    double main;
    double others[2];
    int count;
    double sigma, ber, height;
};
const NoiseEyeCase kNoiseEyeCases[] = {
#include "tests/data/statistical_noise_eye.inc"
};

// Each bit's samples alike: two bits of nothing, the main cursor, the
// others, two bits of nothing; any phase inside the main bit sees them.
std::vector<double> stepped_pulse(const NoiseEyeCase &c, int spb) {
    std::vector<double> bits = {0, 0, c.main};
    for (int k = 0; k < c.count; ++k)
        bits.push_back(c.others[k]);
    bits.insert(bits.end(), {0, 0});
    std::vector<double> pulse;
    for (double b : bits)
        pulse.insert(pulse.end(), static_cast<size_t>(spb), b);
    return pulse;
}

TEST(StatisticalNoiseTest, NoiseClosesTheEyeAsItsRmsPredicts) {
    for (const NoiseEyeCase &c : kNoiseEyeCases) {
        StatisticalImpairments noise;
        noise.noise_rms_v = c.sigma;
        const EyeFigures eye = statistical_eye(stepped_pulse(c, 8), 8, c.ber, {}, noise);
        EXPECT_NEAR(eye.height, c.height, 2e-4) << c.name;
        // Without the noise, the eye the cursors alone leave.
        double isi = 0;
        for (int k = 0; k < c.count; ++k)
            isi += std::fabs(c.others[k]);
        EXPECT_NEAR(statistical_eye(stepped_pulse(c, 8), 8, c.ber).height, c.main - isi, 2e-4)
            << c.name;
    }
}

// At the main cursor's phase with no interference the BER is Q(main / 2 / sigma).
TEST(StatisticalNoiseTest, BathtubShowsTheNoise) {
    const NoiseEyeCase flat{"flat", 0.4, {0, 0}, 0, 0.04, 1e-12, 0};
    StatisticalImpairments noise;
    noise.noise_rms_v = 0.04;
    const EyeFigures eye = statistical_eye(stepped_pulse(flat, 8), 8, 1e-12, {}, noise);
    // Q(5) = 2.8665157e-7.
    EXPECT_NEAR(eye.bathtub.ber[4] / 2.8665157e-7, 1, 1e-3);
}

// The offsets' distributions: a Gaussian's variance (plus a step's own
// twelfth, of the integration over each step), a sinusoid's A^2 / 2 within
// its amplitude, two Diracs at half the duty-cycle distortion.
TEST(StatisticalJitterTest, PhaseOffsetDistributions) {
    const auto moments = [](const std::vector<double> &w, double &mean, double &variance,
                            double &reach) {
        const double centre = static_cast<double>(w.size() / 2);
        double sum = 0, m1 = 0, m2 = 0;
        reach = 0;
        for (size_t i = 0; i < w.size(); ++i) {
            const double x = static_cast<double>(i) - centre;
            sum += w[i];
            m1 += w[i] * x;
            m2 += w[i] * x * x;
            if (w[i] > 1e-12)
                reach = std::max(reach, std::fabs(x));
        }
        EXPECT_NEAR(sum, 1, 1e-12);
        mean = m1;
        variance = m2 - m1 * m1;
    };
    double mean, variance, reach;
    StatisticalImpairments rj;
    rj.rj_rms_ui = 0.05; // 32 x 4 x 0.05 = 6.4 steps
    moments(phase_offset_weights(rj, 32, 4), mean, variance, reach);
    EXPECT_NEAR(mean, 0, 1e-12);
    EXPECT_NEAR(variance, 6.4 * 6.4 + 1.0 / 12, 0.01 * 6.4 * 6.4);
    StatisticalImpairments sj;
    sj.sj_amplitude_ui = 0.1; // 12.8 steps
    moments(phase_offset_weights(sj, 32, 4), mean, variance, reach);
    EXPECT_NEAR(variance, 12.8 * 12.8 / 2, 0.01 * 12.8 * 12.8 / 2);
    EXPECT_LE(reach, 13);
    StatisticalImpairments dcd;
    dcd.dcd_ui = 0.125; // +-8 steps
    const std::vector<double> w = phase_offset_weights(dcd, 32, 4);
    ASSERT_EQ(w.size(), 17u);
    EXPECT_DOUBLE_EQ(w[0], 0.5);
    EXPECT_DOUBLE_EQ(w[16], 0.5);
}

// Jitter closes the bathtub from its sides: on a stepped pulse sampled a
// quarter UI from the data instant, Gaussian jitter of 0.1 UI reaches past
// the bit's edge with a probability of about Q(2.5) on one side.
TEST(StatisticalJitterTest, RandomJitterNarrowsTheEye) {
    const NoiseEyeCase flat{"flat", 0.4, {0, 0}, 0, 0, 1e-12, 0};
    const std::vector<double> pulse = stepped_pulse(flat, 32);
    const EyeFigures clean = statistical_eye(pulse, 32, 1e-12);
    StatisticalImpairments rj;
    rj.rj_rms_ui = 0.02;
    const EyeFigures jittered = statistical_eye(pulse, 32, 1e-12, {}, rj);
    EXPECT_NEAR(jittered.height, clean.height, 2e-4);
    // Open where 7.03 sigma (0.14 UI) keeps the sample inside its bit.
    EXPECT_LT(jittered.width_ui, clean.width_ui - 0.2);
    EXPECT_GT(jittered.width_ui, clean.width_ui - 0.35);
}

TEST(ReceiverNoiseTest, RmsSeedAndCut) {
    std::vector<double> whole(200000, 0.0);
    ReceiverNoise noise(0.01, 5);
    noise.add(whole.data(), static_cast<long>(whole.size()));
    double squares = 0;
    for (double v : whole)
        squares += v * v;
    EXPECT_NEAR(std::sqrt(squares / static_cast<double>(whole.size())), 0.01, 0.0005);
    std::vector<double> cut(whole.size(), 0.0);
    ReceiverNoise again(0.01, 5);
    for (size_t at = 0; at < cut.size(); at += 777)
        again.add(cut.data() + at, static_cast<long>(std::min<size_t>(777, cut.size() - at)));
    EXPECT_EQ(cut, whole);
    std::vector<double> other(whole.size(), 0.0);
    ReceiverNoise(0.01, 6).add(other.data(), static_cast<long>(other.size()));
    EXPECT_NE(other, whole);
    // Not the numbers the transmitter's jitter draws for the same seed.
    GaussianSource jitter(5);
    EXPECT_NE(whole[0], 0.01 * jitter.next());
    EXPECT_EQ(noise_problem(0), "");
    EXPECT_NE(noise_problem(-0.001), "");
    EXPECT_NE(noise_problem(std::nan("")), "");
    LinkSettings link;
    apply_setting(link, "rx-noise", "0.003");
    EXPECT_EQ(link.config.rx_noise_v, 0.003);
}

// Crossings by hand: 1 then -1 crosses half way, -1 then 0.25 at 0.8 of the
// way, 0.25 then -0.75 at a quarter, -0.75 then 0.5 at 0.6; the same in any
// cut.
TEST(CrossingFinderTest, InterpolatedAndCutInvariant) {
    const std::vector<double> v = {1, -1, -1, 0.25, -0.75, 0.5, 0.5};
    CrossingFinder whole(2.0);
    whole.add(v.data(), 7, 0);
    const std::vector<double> expected = {1.0, 2 * 2.8, 2 * 3.25, 2 * 4.6};
    ASSERT_EQ(whole.crossings().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(whole.crossings()[i], expected[i], 1e-12) << i;
    CrossingFinder cut(2.0);
    for (long i = 0; i < 7; ++i)
        cut.add(v.data() + i, 1, i);
    EXPECT_EQ(cut.crossings(), whole.crossings());
}

// A clock and data crossings with known parts: edges at an ideal period
// with a phase, decisions from PRBS15, a crossing at each transition moved
// by a pattern-dependent part, a sinusoid and a Gaussian.
struct Synthetic {
    std::vector<double> edges, crossings;
    std::vector<std::uint8_t> decisions;
};
Synthetic synthetic(long bits, double ddj_s, double sj_s, double sj_hz, double rj_s, unsigned seed,
                    double dcd_s = 0) {
    constexpr double kUi = 100e-12;
    Synthetic s;
    ami::PrbsGenerator prbs(15);
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0, 1);
    for (long k = 0; k < bits; ++k) {
        const double edge = 3.7e-12 + static_cast<double>(k) * kUi;
        s.edges.push_back(edge);
        s.decisions.push_back(static_cast<std::uint8_t>(prbs.next()));
        if (k < 2 || s.decisions[static_cast<size_t>(k)] == s.decisions[static_cast<size_t>(k - 1)])
            continue;
        // Late by ddj after a run of two or more equal bits.
        const bool run =
            s.decisions[static_cast<size_t>(k - 1)] == s.decisions[static_cast<size_t>(k - 2)];
        const bool rising = s.decisions[static_cast<size_t>(k)] != 0;
        s.crossings.push_back(edge + (run ? ddj_s : 0) + (rising ? 0.5 : -0.5) * dcd_s +
                              sj_s * std::sin(2 * std::numbers::pi * sj_hz * edge) +
                              rj_s * gauss(random));
    }
    return s;
}

TEST(JitterAnalysisTest, SinusoidalJitterAtItsFrequencyAndAmplitude) {
    const Synthetic s = synthetic(60000, 0, 8e-12, 37e6, 1e-12, 1);
    const JitterFigures j = analyse_jitter(s.edges, s.decisions, s.crossings, 1000, 100e-12, 1e-12);
    ASSERT_TRUE(j.valid);
    ASSERT_FALSE(j.periodic.empty());
    EXPECT_NEAR(j.periodic[0].frequency_hz, 37e6, 0.01 * 37e6);
    EXPECT_NEAR(j.periodic[0].amplitude_s, 8e-12, 0.1 * 8e-12);
    EXPECT_NEAR(j.period_s, 100e-12, 1e-18);
    EXPECT_NEAR(j.clock_tie_rms_s, 0, 1e-15);
    // What is left is the Gaussian.
    EXPECT_NEAR(j.random_rms_s, 1e-12, 0.1e-12);
}

TEST(JitterAnalysisTest, RandomJitterRmsFromTheDualDiracFit) {
    for (const double rj : {0.5e-12, 2e-12}) {
        const Synthetic s = synthetic(100000, 0, 0, 0, rj, 2);
        const JitterFigures j =
            analyse_jitter(s.edges, s.decisions, s.crossings, 1000, 100e-12, 1e-12);
        ASSERT_TRUE(j.dual_dirac.valid);
        EXPECT_NEAR(j.dual_dirac.rj_rms_s, rj, 0.1 * rj) << rj;
        EXPECT_LT(j.dual_dirac.dj_dd_s, 0.5 * rj) << rj;
        EXPECT_TRUE(j.periodic.empty()) << j.periodic[0].frequency_hz;
    }
}

// The pattern part: transitions after a run (half of them) are 6 ps late;
// DDJ 6 ps. The dual-Dirac fit of two equal Gaussians 6 ps apart of 1 ps
// each gives DJ(dd) 5.17 ps and Rj 1.065 ps at about 50 000 crossings
// (tools/dual_dirac_reference.py, the mixture's exact tails).
TEST(JitterAnalysisTest, DataDependentPartByPattern) {
    const Synthetic s = synthetic(100000, 6e-12, 0, 0, 1e-12, 3);
    const JitterFigures j = analyse_jitter(s.edges, s.decisions, s.crossings, 1000, 100e-12, 1e-12);
    EXPECT_NEAR(j.ddj_pp_s, 6e-12, 0.3e-12);
    EXPECT_NEAR(j.random_rms_s, 1e-12, 0.1e-12);
    EXPECT_NEAR(j.dual_dirac.dj_dd_s, 5.17e-12, 0.25e-12);
    EXPECT_NEAR(j.dual_dirac.rj_rms_s, 1.065e-12, 0.08e-12);
    EXPECT_NEAR(j.tj_at_ber_s, j.dual_dirac.dj_dd_s + 2 * 7.0344869 * j.dual_dirac.rj_rms_s, 1e-15);
    // About the mean TIE, the two Diracs lie either side by half of it.
    EXPECT_NEAR(j.dual_dirac.mean_left_s, -5.17e-12 / 2, 0.15e-12);
    EXPECT_NEAR(j.dual_dirac.mean_right_s, 5.17e-12 / 2, 0.15e-12);
}

// Rising edges 4 ps late and falling ones 4 ps early: the patterns tell
// the two apart, so DDJ is the 8 ps between them.
TEST(JitterAnalysisTest, DutyCycleDistortionByPolarity) {
    const Synthetic s = synthetic(100000, 0, 0, 0, 0.5e-12, 5, 8e-12);
    const JitterFigures j = analyse_jitter(s.edges, s.decisions, s.crossings, 1000, 100e-12, 1e-12);
    EXPECT_NEAR(j.ddj_pp_s, 8e-12, 0.2e-12);
    EXPECT_NEAR(j.random_rms_s, 0.5e-12, 0.05e-12);
}

TEST(JitterAnalysisTest, TooLittleToSay) {
    const Synthetic s = synthetic(500, 0, 0, 0, 1e-12, 4);
    EXPECT_FALSE(analyse_jitter(s.edges, s.decisions, s.crossings, 1000, 100e-12, 1e-12).valid);
    EXPECT_FALSE(analyse_jitter({}, {}, {}, 0, 100e-12, 1e-12).valid);
}

} // namespace

namespace {

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The phases worked out on several threads give the one thread's eye bit
// for bit: every figure, the bathtub, each contour and the picture, on a
// pulse with a smooth main cursor and a tail (so that each phase differs)
// and crosstalk, without impairments, with noise and each kind of jitter.
TEST(StatisticalEyeThreadsTest, SameEyeOnAnyNumberOfThreads) {
    const int spb = 16;
    std::vector<double> pulse(40 * spb, 0.0), aggressor(40 * spb, 0.0);
    for (size_t i = 0; i < pulse.size(); ++i) {
        const double t = static_cast<double>(i) / spb;
        pulse[i] = 0.5 * std::exp(-std::pow((t - 6) / 0.8, 2)) +
                   0.05 * std::exp(-(t - 6) / 3) * (t > 6 ? 1.0 : 0.0);
        aggressor[i] = 0.02 * std::exp(-std::pow((t - 7) / 1.5, 2));
    }
    struct Case {
        const char *name;
        StatisticalImpairments impairments;
    };
    const Case cases[] = {
        {"no noise, no jitter", {0, 0, 0, 0}},
        {"noise", {0.01, 0, 0, 0}},
        {"noise and random jitter", {0.005, 0.02, 0, 0}},
        {"sinusoidal jitter and duty-cycle distortion", {0, 0, 0.05, 0.03}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EyeFigures one = statistical_eye(pulse, spb, 1e-12, {aggressor}, c.impairments, 1);
        ASSERT_FALSE(one.density.p.empty());
        for (unsigned threads : {3u, 64u}) {
            SCOPED_TRACE(threads);
            const EyeFigures many =
                statistical_eye(pulse, spb, 1e-12, {aggressor}, c.impairments, threads);
            EXPECT_TRUE(same_bits(many.height, one.height));
            EXPECT_TRUE(same_bits(many.width_ui, one.width_ui));
            EXPECT_TRUE(same_bits(many.best_height, one.best_height));
            EXPECT_TRUE(same_bits(many.best_phase_ui, one.best_phase_ui));
            EXPECT_TRUE(same_bits(many.bathtub.phase_ui, one.bathtub.phase_ui));
            EXPECT_TRUE(same_bits(many.bathtub.ber, one.bathtub.ber));
            EXPECT_TRUE(same_bits(many.density.p, one.density.p));
            EXPECT_TRUE(same_bits(many.density.phase_ui, one.density.phase_ui));
            EXPECT_TRUE(same_bits(many.density.vmax, one.density.vmax));
            ASSERT_EQ(many.contours.size(), one.contours.size());
            for (size_t k = 0; k < one.contours.size(); ++k) {
                EXPECT_TRUE(same_bits(many.contours[k].phase_ui, one.contours[k].phase_ui));
                EXPECT_TRUE(same_bits(many.contours[k].upper, one.contours[k].upper));
                EXPECT_TRUE(same_bits(many.contours[k].lower, one.contours[k].lower));
            }
        }
    }
}

} // namespace
