// The link's eye figures and its error counter on small synthetic inputs
// whose answers were worked out by hand or by tools/make_eye_reference.py.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "link/error_counter.h"
#include "link/eye.h"
#include "tests/data/eye_reference.inc"
#include "tests/link/sent_and_decided.h"

namespace {

using ami_link::EyeAccumulator;
using ami_link::EyeFigures;
namespace ref = eye_reference;

constexpr double kUi = 100e-12;

// ---- statistical eye --------------------------------------------------------

// spb 4, the pulse 0.2 0.6 1.0 0.7 0.25 0.1 0.05 from sample 4. By hand:
// p[i] - p[i + 4] is -0.05 at 4 and +0.5 at 5, so the pulse equals itself
// one bit later at 4 + 1/11 and the data instant is 6 + 1/11, 1/44 UI after
// the peak. At the phases -2..1 samples from it, interpolated:
//   4 + 1/11: main = the cursor one bit later  -> closed
//   5 + 1/11: 0.6 + 0.4/11 less 0.1 - 0.05/11  -> 0.5409091
//   6 + 1/11: 1 - 0.3/11 less 0.05 - 0.05/11   -> 0.9272727
//   7 + 1/11: 0.7 - 0.45/11 less 0.2/11        -> 0.6409091
// Width 3 of 4 phases.
TEST(StatisticalEyeTest, HandWorkedPulse) {
    const std::vector<double> pulse = {0,    0,   0,    0, 0.2, 0.6, 1.0, 0.7,
                                       0.25, 0.1, 0.05, 0, 0,   0,   0,   0};
    const EyeFigures eye = ami_link::statistical_eye(pulse, 4, 1e-12);
    EXPECT_NEAR(eye.phase_ui, 1.0 / 44, 1e-12);
    EXPECT_NEAR(eye.height, 0.9272727, 1e-4);
    EXPECT_NEAR(eye.best_height, 0.9272727, 1e-4);
    EXPECT_DOUBLE_EQ(eye.best_phase_ui, 0.0);
    EXPECT_DOUBLE_EQ(eye.width_ui, 0.75);
    ASSERT_EQ(eye.bathtub.phase_ui.size(), 4u);
    const double phases[] = {-0.5, -0.25, 0, 0.25};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(eye.bathtub.phase_ui[i], phases[i]) << i;
    for (size_t i = 1; i < 4; ++i)
        EXPECT_LT(eye.bathtub.ber[i], 1e-200) << i;
    // At 1e-3 nothing changes: every combination is far more likely.
    const EyeFigures coarse = ami_link::statistical_eye(pulse, 4, 1e-3);
    EXPECT_NEAR(coarse.height, 0.9272727, 1e-4);
    // Moved by a sample, the data instant moves with it.
    std::vector<double> later(pulse);
    later.insert(later.begin(), 0.0);
    later.pop_back();
    EXPECT_NEAR(ami_link::statistical_eye(later, 4, 1e-12).height, 0.9272727, 1e-4);
}

// One cursor of 0.3 after a main cursor of 1 (spb 2, the data instant at
// the peak since nothing comes before it): the interference is +-0.15, so
// the eye is 1 - 0.3 = 0.7 at any BER, and at the main cursor's phase the
// BER is 0.
TEST(StatisticalEyeTest, TwoCursors) {
    const std::vector<double> pulse = {1.0, 0.0, 0.3, 0.0, 0.0, 0.0};
    const EyeFigures eye = ami_link::statistical_eye(pulse, 2, 1e-6);
    EXPECT_NEAR(eye.phase_ui, 0.0, 1e-12);
    EXPECT_NEAR(eye.height, 0.7, 1e-4);
}

// The two-cursor pulse by hand at its data instant (phase 0): main 1, one
// cursor 0.3, so a one lies at 0.5 +- 0.15 and a zero at -0.5 +- 0.15, each
// level with probability 1/4. Every contour's edge is the inner level,
// 0.35 (the interference's grid step, reach 0.1515 over 4095 steps, is
// 7.4e-5); the density's column puts 1/4 in the row of each level.
TEST(StatisticalEyeTest, ContoursAndDensityOfTwoCursors) {
    const std::vector<double> pulse = {1.0, 0.0, 0.3, 0.0, 0.0, 0.0};
    const EyeFigures eye = ami_link::statistical_eye(pulse, 2, 1e-6);
    ASSERT_EQ(eye.contours.size(), 4u);
    for (const ami_link::BerContour &c : eye.contours) {
        size_t at = c.phase_ui.size();
        for (size_t i = 0; i < c.phase_ui.size(); ++i)
            if (c.phase_ui[i] == 0)
                at = i;
        ASSERT_LT(at, c.phase_ui.size()) << c.ber;
        EXPECT_NEAR(c.upper[at], 0.35, 1e-4) << c.ber;
        EXPECT_NEAR(c.lower[at], -0.35, 1e-4) << c.ber;
    }
    const ami_link::EyeDensity &d = eye.density;
    ASSERT_GT(d.rows, 0);
    ASSERT_EQ(d.p.size(), d.phase_ui.size() * static_cast<size_t>(d.rows));
    size_t column = d.phase_ui.size();
    for (size_t i = 0; i < d.phase_ui.size(); ++i)
        if (d.phase_ui[i] == 0)
            column = i;
    ASSERT_LT(column, d.phase_ui.size());
    const double *p = d.p.data() + column * static_cast<size_t>(d.rows);
    double total = 0;
    for (int r = 0; r < d.rows; ++r)
        total += p[r];
    EXPECT_NEAR(total, 1.0, 1e-12);
    for (double level : {-0.65, -0.35, 0.35, 0.65}) {
        const int r = static_cast<int>(std::floor((level + d.vmax) / (2 * d.vmax) * d.rows));
        // The level's mass may sit in the row beside, where it lies on a
        // grid point near a row's edge.
        const double mass = p[r] + (r > 0 ? p[r - 1] : 0) + (r + 1 < d.rows ? p[r + 1] : 0);
        EXPECT_NEAR(mass, 0.25, 1e-9) << level;
    }
    // The picture reaches every level: 0.65 plus room.
    EXPECT_GT(d.vmax, 0.65);
    EXPECT_LT(d.vmax, 0.8);
}

// ---- time-domain eye --------------------------------------------------------

std::vector<double> edges_of(long bits, int spb, double dt) {
    std::vector<double> edges;
    for (long k = 0; k < bits; ++k)
        edges.push_back(static_cast<double>(k * spb) * dt);
    return edges;
}

// Feeds samples in blocks of `block`, each with the clock times that fall in it.
EyeAccumulator run_eye(const std::vector<double> &v, const std::vector<double> &edges, int spb,
                       long ignore, long block) {
    const double dt = kUi / spb;
    EyeAccumulator eye(spb, dt, 0.5, ignore);
    size_t e = 0;
    for (long first = 0; first < static_cast<long>(v.size()); first += block) {
        const long n = std::min(block, static_cast<long>(v.size()) - first);
        std::vector<double> times;
        while (e < edges.size() && edges[e] < static_cast<double>(first + n) * dt)
            times.push_back(edges[e++]);
        eye.add(v.data() + first, n, first, times);
    }
    return eye;
}

const std::vector<double> kRamp(std::begin(ref::kRampSamples), std::end(ref::kRampSamples));
const long kRampBits = static_cast<long>(kRamp.size()) / ref::kRampSpb;

void expect_ramp_figures(const EyeAccumulator &eye, const std::string &what) {
    const EyeFigures f = eye.figures(1e-12);
    EXPECT_NEAR(f.height, ref::kRampHeight, 1e-12) << what;
    EXPECT_DOUBLE_EQ(f.width_ui, ref::kRampWidth) << what;
    ASSERT_EQ(f.bathtub.phase_ui.size(), 64u) << what;
    EXPECT_DOUBLE_EQ(f.bathtub.phase_ui[0], -0.5 + 0.5 / 64) << what;
    EXPECT_DOUBLE_EQ(f.bathtub.phase_ui[63], 0.5 - 0.5 / 64) << what;
    const std::vector<uint8_t> expected(std::begin(ref::kRampDecisions),
                                        std::end(ref::kRampDecisions));
    EXPECT_EQ(eye.decisions(), expected) << what;
}

// Any cut of the samples gives the script's figures and decisions.
TEST(EyeAccumulatorTest, RampCaseAtAnyCut) {
    const std::vector<double> edges = edges_of(kRampBits, ref::kRampSpb, kUi / ref::kRampSpb);
    for (const long block : {1L, 7L, 16L, 33L, 1000L, static_cast<long>(kRamp.size())}) {
        const EyeAccumulator eye = run_eye(kRamp, edges, ref::kRampSpb, ref::kRampIgnore, block);
        expect_ramp_figures(eye, "block " + std::to_string(block));
        EXPECT_EQ(eye.clocks().anomalies, 0);
        EXPECT_EQ(eye.clocks().edges, kRampBits);
    }
}

// A tent per bit, +-H (1 - 2 |r|) at r UI from the instant, knots on
// samples (spb 8): by hand the opening at phase r is 2 H (1 - 2 |r|), so the
// bins flanking the instant (r = -+1/128) give 2 H 63/64, the next ones out
// 2 H 61/64, and every bin is open.
TEST(EyeAccumulatorTest, TentHeightFromTheBinsFlankingTheInstant) {
    const int spb = 8;
    const double H = 0.1;
    const std::vector<uint8_t> bits = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0};
    std::vector<double> v;
    for (int k = 0; k < 400; ++k)
        for (int j = 0; j < spb; ++j)
            v.push_back((bits[static_cast<size_t>(k % 10)] ? H : -H) *
                        (1 - 2 * std::fabs((j - 4) / 8.0)));
    const EyeFigures f = run_eye(v, edges_of(400, spb, kUi / spb), spb, 0, 13).figures(1e-12);
    EXPECT_NEAR(f.height, 2 * H * 63 / 64, 1e-12);
    EXPECT_DOUBLE_EQ(f.width_ui, 1.0);
}

// The ignored bits: bit 9 (ignored) is nearly closed, bit 10 (the first
// counted) a weak one that sets the height; one bit more or less ignored
// changes it.
TEST(EyeAccumulatorTest, IgnoreBitsCountExactly) {
    const std::vector<double> edges = edges_of(kRampBits, ref::kRampSpb, kUi / ref::kRampSpb);
    const double h = run_eye(kRamp, edges, ref::kRampSpb, ref::kRampIgnore, 40).figures(1).height;
    const double more =
        run_eye(kRamp, edges, ref::kRampSpb, ref::kRampIgnore + 1, 40).figures(1).height;
    const double fewer =
        run_eye(kRamp, edges, ref::kRampSpb, ref::kRampIgnore - 1, 40).figures(1).height;
    EXPECT_NEAR(h, 0.19, 1e-12);     // 0.05 + 0.14
    EXPECT_NEAR(more, 0.28, 1e-12);  // 0.14 + 0.14
    EXPECT_NEAR(fewer, 0.15, 1e-12); // 0.01 + 0.14
}

// A clock that loses an edge, doubles one or reports one twice: each
// anomaly is counted and the bits and the figures stay those of the
// clean clock.
TEST(EyeAccumulatorTest, ClockAnomaliesLoseNoBit) {
    const double dt = kUi / ref::kRampSpb;
    const std::vector<double> clean = edges_of(kRampBits, ref::kRampSpb, dt);
    struct Case {
        const char *name;
        std::vector<double> edges;
        long anomalies, interpolated, dropped;
    };
    std::vector<double> missing = clean, two_missing = clean, doubled = clean, early = clean;
    missing.erase(missing.begin() + 50);
    two_missing.erase(two_missing.begin() + 120, two_missing.begin() + 122);
    doubled.insert(doubled.begin() + 70, clean[70]);
    early.insert(early.begin() + 90, clean[89] + 0.4 * kUi);
    const Case cases[] = {{"missing", missing, 1, 1, 0},
                          {"two missing", two_missing, 1, 2, 0},
                          {"doubled", doubled, 1, 0, 1},
                          {"stray", early, 1, 0, 1}};
    for (const Case &c : cases)
        for (const long block : {1L, 40L, 4800L}) {
            const EyeAccumulator eye =
                run_eye(kRamp, c.edges, ref::kRampSpb, ref::kRampIgnore, block);
            expect_ramp_figures(eye, std::string(c.name) + " " + std::to_string(block));
            EXPECT_EQ(eye.clocks().anomalies, c.anomalies) << c.name;
            EXPECT_EQ(eye.clocks().interpolated, c.interpolated) << c.name;
            EXPECT_EQ(eye.clocks().dropped, c.dropped) << c.name;
        }
}

// The decision at the instant is interpolated between the samples around
// it. The clock times come a quarter sample late, so each instant lies a
// quarter of the way from sample 2 of its bit (-0.1) to sample 3: at +0.34
// it sees -0.1 + 0.25 * 0.44 = +0.01 (a one), at +0.2 -0.1 + 0.25 * 0.3 =
// -0.025 (a zero); the weights swapped would see two ones.
TEST(EyeAccumulatorTest, DecisionInterpolatesWithTheRightWeight) {
    const int spb = 4;
    const double dt = kUi / spb;
    std::vector<double> edges, v(static_cast<size_t>(20 * spb), 0.0);
    for (long k = 0; k < 20; ++k) {
        edges.push_back((static_cast<double>(k * spb) + 0.25) * dt);
        v[static_cast<size_t>(k * spb + 2)] = -0.1;
        v[static_cast<size_t>(k * spb + 3)] = k % 2 ? 0.2 : 0.34;
    }
    const EyeAccumulator eye = run_eye(v, edges, spb, 0, 7);
    ASSERT_GE(eye.decisions().size(), 18u);
    for (size_t k = 0; k < 18; ++k)
        EXPECT_EQ(eye.decisions()[k], k % 2 ? 0 : 1) << k;
}

// Gaussian levels (exact quantiles): the tail fit finds the mean and the
// sigma, the bathtub at the instant is Q(mean / sigma), the height at BER
// 1e-4 is 2 (mean - 3.719 sigma).
TEST(EyeAccumulatorTest, GaussianTailsAtTheInstant) {
    const int spb = 8;
    const std::vector<double> levels(std::begin(ref::kGaussLevels), std::end(ref::kGaussLevels));
    std::vector<double> v;
    for (double level : levels)
        v.insert(v.end(), spb, level);
    const std::vector<double> edges = edges_of(static_cast<long>(levels.size()), spb, kUi / spb);
    const EyeFigures f = run_eye(v, edges, spb, 0, 40).figures(1e-4);
    for (size_t b : {size_t{31}, size_t{32}})
        EXPECT_NEAR(std::log10(f.bathtub.ber[b]), std::log10(ref::kGaussBer), 0.3) << b;
    EXPECT_NEAR(f.height_at_ber, ref::kGaussHeightAt1e4, 0.004);
    EXPECT_GT(f.height, f.height_at_ber); // the levels seen reach less far
}

// The same Gaussian levels' contours at the instant, by hand from the
// script's mean 0.1 and sigma 0.02 (too few levels to reach 1e-3 counted,
// so the fit's): at BER p the ones' edge is 0.1 - 0.02 Q^-1(p), the zeros'
// its mirror; Q^-1(1e-3) = 3.090232 gives 0.038195, Q^-1(1e-6) = 4.753424
// gives 0.004932; at 1e-9 (5.997807) the edges cross and the eye is shut.
TEST(EyeAccumulatorTest, ContoursFromTheTails) {
    const int spb = 8;
    const std::vector<double> levels(std::begin(ref::kGaussLevels), std::end(ref::kGaussLevels));
    std::vector<double> v;
    for (double level : levels)
        v.insert(v.end(), spb, level);
    const std::vector<double> edges = edges_of(static_cast<long>(levels.size()), spb, kUi / spb);
    const EyeFigures f = run_eye(v, edges, spb, 0, 40).figures(1e-4);
    ASSERT_EQ(f.contours.size(), 4u);
    const double expected[] = {0.038195, 0.004932};
    for (int c = 0; c < 2; ++c) {
        const ami_link::BerContour &contour = f.contours[static_cast<size_t>(c)];
        EXPECT_EQ(contour.ber, ami_link::kContourBers[c]);
        // The bins within a few of the bit's edges see its neighbours'
        // levels too (interpolated across the edge); the rest see these.
        ASSERT_GE(contour.phase_ui.size(), 48u) << contour.ber;
        for (int b : {16, 31, 32, 47}) {
            const double phase = EyeAccumulator::phase_of_bin(b);
            size_t at = contour.phase_ui.size();
            for (size_t i = 0; i < contour.phase_ui.size(); ++i)
                if (contour.phase_ui[i] == phase)
                    at = i;
            ASSERT_LT(at, contour.phase_ui.size()) << contour.ber << " bin " << b;
            EXPECT_NEAR(contour.upper[at], expected[c], 0.002) << contour.ber << " " << b;
            EXPECT_NEAR(contour.lower[at], -expected[c], 0.002) << contour.ber << " " << b;
        }
    }
    EXPECT_TRUE(f.contours[2].phase_ui.empty());
    EXPECT_TRUE(f.contours[3].phase_ui.empty());
}

// Each bit's picture is one stretch of samples over two UI around its own
// instant, so the density is continuous across the bit's edges at +-0.5
// UI even where the clock's intervals differ from a UI. The clock here
// alternates 1.3 and 0.7 UI (every odd edge 0.3 UI late); the waveform is
// a sawtooth of period 2 UI, v(t) = A (2 frac(t / 2 UI + 0.4) - 1), so
// that in every column the levels lie at v(t_k + x UI) for the even and
// the odd bits' instants t_k: worked out from v itself, at the column's
// centre x (within half a column, A / 128, of every sample in it). The
// sawtooth's own jumps (x = 0.7 for even bits, -0.6 for odd ones) are left
// out; a picture that took the UI after a bit from the bit's own first
// half shifted over would put the levels beyond +-0.5 UI elsewhere.
TEST(EyeAccumulatorTest, PictureContinuousAcrossTheBitsEdges) {
    const int spb = 64;
    const double dt = kUi / spb, A = 0.4, late = 0.3 * kUi, lead = 0.4 * dt;
    const long bits = 400;
    const auto v_at = [&](double t) {
        const double phase = t / (2 * kUi) + 0.4;
        return A * (2 * (phase - std::floor(phase)) - 1);
    };
    std::vector<double> edges, samples;
    for (long k = 0; k < bits; ++k)
        edges.push_back(static_cast<double>(k) * kUi + lead + (k % 2 ? late : 0.0));
    for (long i = 0; i < (bits + 2) * spb; ++i)
        samples.push_back(v_at(static_cast<double>(i) * dt));
    const EyeAccumulator eye = run_eye(samples, edges, spb, 0, 37);
    const int nx = EyeAccumulator::kDensityX, ny = EyeAccumulator::kDensityY;
    const double vmax = eye.vmax(), row = 2 * vmax / ny;
    int checked = 0;
    for (int c = 0; c < nx; ++c) {
        const double x = -1 + (c + 0.5) * 2.0 / nx;
        if (std::fabs(x - 0.7) < 0.05 || std::fabs(x + 0.6) < 0.05)
            continue;
        // Instants t_k = edge + UI / 2, for an even and an odd k.
        const double even = v_at(0.5 * kUi + lead + x * kUi),
                     odd = v_at(1.5 * kUi + lead + late + x * kUi);
        double total = 0, near = 0;
        for (int r = 0; r < ny; ++r) {
            const double count =
                eye.density()[static_cast<size_t>(c) * ny + static_cast<size_t>(r)];
            const double level = -vmax + (r + 0.5) * row;
            total += count;
            if (std::fabs(level - even) < 2 * row || std::fabs(level - odd) < 2 * row)
                near += count;
        }
        ASSERT_GT(total, 0) << "column " << c;
        EXPECT_GE(near / total, 0.99) << "column " << c << " at " << x << " UI";
        ++checked;
    }
    EXPECT_GT(checked, 110);
}

TEST(TailFitTest, FindsMeanAndSigmaOfAGaussianHistogram) {
    // Counts of N(-0.1, 0.01) over 1 mV bins from -0.5 V, 100000 draws as
    // expected counts.
    const int bins = 1000;
    const double lo = -0.5, step = 0.001, mean = -0.1, sigma = 0.01;
    std::vector<long> counts(bins);
    for (int i = 0; i < bins; ++i) {
        const double a = (lo + i * step - mean) / sigma, b = (lo + (i + 1) * step - mean) / sigma;
        counts[static_cast<size_t>(i)] = std::lround(
            1e5 * 0.5 * (std::erfc(a / std::sqrt(2.0)) - std::erfc(b / std::sqrt(2.0))));
    }
    const ami_link::TailFit fit = ami_link::fit_lower_tail(counts.data(), bins, lo, step);
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.mean, mean, 0.002);
    EXPECT_NEAR(fit.sigma, sigma, 0.001);
    std::vector<long> few(bins, 0);
    few[500] = ami_link::kMinTailCounts - 1;
    EXPECT_FALSE(ami_link::fit_lower_tail(few.data(), bins, lo, step).valid);
}

TEST(QFunctionTest, InverseOfKnownPoints) {
    // Q(x) tabulated: Q(1) = 0.158655, Q(3) = 1.349898e-3, Q(7.034484) = 1e-12.
    EXPECT_NEAR(ami_link::q_function(1), 0.15865525393145707, 1e-15);
    EXPECT_NEAR(ami_link::q_inverse(1.3498980316301e-3), 3.0, 1e-9);
    EXPECT_NEAR(ami_link::q_inverse(1e-12), 7.034483825, 1e-8);
    EXPECT_NEAR(ami_link::q_inverse(0.5), 0.0, 1e-12);
}

// ---- error counter ----------------------------------------------------------

using ami_test::pattern;
using ami_test::received;

TEST(ErrorCounterTest, CleanStreamAtItsLatency) {
    const std::vector<uint8_t> sent = pattern(5000);
    const ami_link::ErrorCount c = ami_link::count_errors(received(sent, 37), sent, 100, 256);
    EXPECT_EQ(c.latency_bits, 37);
    EXPECT_EQ(c.errors, 0);
    EXPECT_EQ(c.slips, 0);
    EXPECT_EQ(c.bits_compared, 4900);
    EXPECT_EQ(c.bits_unlocked, 0);
    EXPECT_DOUBLE_EQ(c.ber, 0.0);
    EXPECT_NEAR(c.ber_upper_95, ref::kPoissonUpper95[0] / 4900, 1e-9 / 4900);
}

TEST(ErrorCounterTest, ScatteredErrorsAreEachCounted) {
    const std::vector<uint8_t> sent = pattern(5000);
    std::vector<uint8_t> d = received(sent, 5);
    for (size_t k : {size_t{300}, size_t{301}, size_t{2000}, size_t{4999}})
        d[k] ^= 1;
    const ami_link::ErrorCount c = ami_link::count_errors(d, sent, 200, 256);
    EXPECT_EQ(c.errors, 4);
    EXPECT_EQ(c.bits_compared, 4800);
    EXPECT_EQ(c.slips, 0);
    EXPECT_DOUBLE_EQ(c.ber, 4.0 / 4800);
}

// A bit lost (or one gained) costs the burst seen before the lock is
// judged lost: kSlipErrors + 1 errors, then the count goes on at the new
// latency; every bit is compared.
TEST(ErrorCounterTest, OneSlipCostsABurst) {
    const std::vector<uint8_t> sent = pattern(20000);
    struct Case {
        const char *name;
        long before, after;
    };
    for (const Case c : {Case{"lost", 40, 39}, Case{"gained", 40, 41}}) {
        const std::vector<uint8_t> early = received(sent, c.before), late = received(sent, c.after);
        std::vector<uint8_t> d(early.begin(), early.begin() + 8000);
        d.insert(d.end(), late.begin() + 8000, late.end());
        const ami_link::ErrorCount count = ami_link::count_errors(d, sent, 1000, 256);
        EXPECT_EQ(count.slips, 1) << c.name;
        EXPECT_EQ(count.latency_bits, c.before) << c.name;
        EXPECT_EQ(count.final_latency, c.after) << c.name;
        EXPECT_EQ(count.errors, ami_link::kSlipErrors + 1) << c.name;
        EXPECT_EQ(count.bits_compared, 19000) << c.name;
    }
}

TEST(ErrorCounterTest, NoLockOnNoise) {
    const std::vector<uint8_t> sent = pattern(3000);
    std::vector<uint8_t> noise;
    unsigned x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<uint8_t>((x >> 16) & 1));
    }
    const ami_link::ErrorCount c = ami_link::count_errors(noise, sent, 0, 256);
    EXPECT_EQ(c.latency_bits, -1);
    EXPECT_EQ(c.bits_compared, 0);
    EXPECT_EQ(c.bits_unlocked, 3000);
}

TEST(ErrorCounterTest, UpperBoundsOfThePoissonMean) {
    for (const unsigned threads : {1u, 3u, 7u})
        for (size_t i = 0; i < std::size(ref::kPoissonErrors); ++i) {
            const long k = ref::kPoissonErrors[i];
            const double bits = 1e9;
            EXPECT_NEAR(ami_link::ber_upper_bound(k, static_cast<long>(bits), 0.95, threads) * bits,
                        ref::kPoissonUpper95[i], 1e-4 * ref::kPoissonUpper95[i])
                << k << " errors, " << threads << " threads";
        }
    EXPECT_EQ(ami_link::ber_upper_bound(0, 0), 1.0);
}

// The bisection's midpoints tried side by side are the lone bisection's:
// the bound is the same to the bit on any number of threads, on either
// side of the closed form's threshold and at another confidence.
TEST(ErrorCounterTest, BoundTheSameOnAnyNumberOfThreads) {
    for (const double confidence : {0.95, 0.5})
        for (const long errors : {0L, 1L, 7L, 150L, 2000L, 10000L, 10001L}) {
            const double alone = ami_link::ber_upper_bound(errors, 123456789, confidence);
            for (const unsigned threads : {2u, 3u, 4u, 7u, 16u})
                EXPECT_EQ(ami_link::ber_upper_bound(errors, 123456789, confidence, threads), alone)
                    << errors << " errors at " << confidence << ", " << threads << " threads";
        }
}

} // namespace
