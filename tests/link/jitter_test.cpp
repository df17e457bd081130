// The transmitter's jittered stimulus: each edge's time read back from the
// samples' area, independently of how the edges were drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "common/prbs.h"
#include "link/impairments/jitter.h"
#include "link/sweep/cases.h"

namespace {

using ami_link::JitteredStimulus;
using ami_link::TxJitter;

constexpr int kSpb = 32;
constexpr double kUi = 100e-12;

struct Stimulus {
    std::vector<std::uint8_t> bits;
    std::vector<double> samples;
};

Stimulus make(const TxJitter &jitter, long bits, long block = 40, int prbs = 7) {
    JitteredStimulus source(prbs, kSpb, kUi, 0.5, jitter);
    Stimulus s;
    std::vector<double> part;
    for (long b = 0; b < bits; b += block) {
        source.next(std::min(block, bits - b), s.bits, part);
        s.samples.insert(s.samples.end(), part.begin(), part.end());
    }
    return s;
}

// Edge k's shift (UI) from the samples: over the bit either side of it the
// samples minus the old level, in units of the step, add up to the number
// of samples at or after the edge; none moved, that is spb plus the half
// sample the first new sample stands for.
struct Edge {
    long bit;
    bool rising;
    double shift_ui;
};
std::vector<Edge> edges_of(const Stimulus &s) {
    std::vector<Edge> edges;
    for (size_t k = 1; k + 1 < s.bits.size(); ++k) {
        if (s.bits[k] == s.bits[k - 1])
            continue;
        const double before = s.bits[k - 1] ? 0.5 : -0.5, step = -2 * before;
        double area = 0;
        for (size_t n = (k - 1) * kSpb + kSpb / 2; n < k * kSpb + kSpb / 2; ++n)
            area += (s.samples[n] - before) / step;
        // Samples after the edge count whole; the edge itself lies at
        // k spb - 0.5 + shift, so area = k spb + spb / 2 - (k spb - 0.5 + shift) - 0.5.
        edges.push_back({static_cast<long>(k), step > 0, (kSpb / 2.0 - area) / kSpb});
    }
    return edges;
}

TEST(JitteredStimulusTest, WithoutJitterThePlainLevels) {
    const Stimulus s = make(TxJitter{}, 500, 7);
    ami::PrbsGenerator prbs(7);
    for (size_t b = 0; b < 500; ++b) {
        const double level = prbs.next() ? 0.5 : -0.5;
        for (int n = 0; n < kSpb; ++n)
            ASSERT_EQ(s.samples[b * kSpb + static_cast<size_t>(n)], level) << b << " " << n;
    }
}

TEST(JitteredStimulusTest, AnyCutGivesTheSameSamples) {
    TxJitter jitter;
    jitter.rj_rms_ui = 0.05;
    jitter.sj_amplitude_ui = 0.1;
    jitter.sj_frequency = 1e8;
    jitter.dcd_ui = 0.04;
    const Stimulus whole = make(jitter, 1000, 1000);
    for (long block : {1L, 7L, 40L, 257L}) {
        const Stimulus cut = make(jitter, 1000, block);
        EXPECT_EQ(cut.samples, whole.samples) << block;
        EXPECT_EQ(cut.bits, whole.bits) << block;
    }
}

// A quarter sample, a third of a UI: each edge where it was put, not at a
// whole sample.
TEST(JitteredStimulusTest, DutyCycleMovesEdgesByFractionsOfASample) {
    for (double dcd : {0.25 / kSpb, 1.0 / 3}) {
        TxJitter jitter;
        jitter.dcd_ui = dcd;
        for (const Edge &e : edges_of(make(jitter, 400)))
            ASSERT_NEAR(e.shift_ui, e.rising ? dcd / 2 : -dcd / 2, 1e-12) << e.bit;
    }
}

// The sinusoid at its frequency, with its amplitude, from a DFT of the edge
// shifts at their times; nothing of it at other frequencies.
TEST(JitteredStimulusTest, SinusoidalJitterAtItsFrequencyAndAmplitude) {
    TxJitter jitter;
    jitter.sj_amplitude_ui = 0.12;
    jitter.sj_frequency = 37e6;
    jitter.rj_rms_ui = 0.02; // in the way, as in a real run
    const std::vector<Edge> edges = edges_of(make(jitter, 20000, 40, 15));
    const auto amplitude_at = [&](double f) {
        double re = 0, im = 0;
        for (const Edge &e : edges) {
            const double phase = 2 * std::numbers::pi * f * static_cast<double>(e.bit) * kUi;
            re += e.shift_ui * std::cos(phase);
            im += e.shift_ui * std::sin(phase);
        }
        return 2 * std::hypot(re, im) / static_cast<double>(edges.size());
    };
    EXPECT_NEAR(amplitude_at(37e6), 0.12, 0.012);
    EXPECT_LT(amplitude_at(23e6), 0.012);
    EXPECT_LT(amplitude_at(51e6), 0.012);
}

// The random part: mean 0, rms as asked within 10 %, the same for a seed,
// another for another seed.
TEST(JitteredStimulusTest, RandomJitterRmsAndSeed) {
    TxJitter jitter;
    jitter.rj_rms_ui = 0.03;
    jitter.seed = 7;
    const Stimulus s = make(jitter, 20000);
    const std::vector<Edge> edges = edges_of(s);
    double sum = 0, squares = 0;
    for (const Edge &e : edges) {
        sum += e.shift_ui;
        squares += e.shift_ui * e.shift_ui;
    }
    const double count = static_cast<double>(edges.size());
    EXPECT_NEAR(sum / count, 0, 0.003);
    EXPECT_NEAR(std::sqrt(squares / count), 0.03, 0.003);
    EXPECT_EQ(make(jitter, 20000).samples, s.samples);
    jitter.seed = 8;
    EXPECT_NE(make(jitter, 20000).samples, s.samples);
}

// A shift past half a UI less a sample is held there and counted.
TEST(JitteredStimulusTest, LargeShiftsHeldAndCounted) {
    TxJitter jitter;
    jitter.rj_rms_ui = 0.4;
    JitteredStimulus source(7, kSpb, kUi, 0.5, jitter);
    Stimulus s;
    source.next(2000, s.bits, s.samples);
    EXPECT_GT(source.edges_held(), 0);
    for (const Edge &e : edges_of(s))
        ASSERT_LE(std::abs(e.shift_ui), 0.5 - 1.0 / kSpb + 1e-12);
}

TEST(JitteredStimulusTest, ProblemsNamed) {
    TxJitter ok;
    EXPECT_EQ(ami_link::jitter_problem(ok), "");
    TxJitter sj_without_frequency;
    sj_without_frequency.sj_amplitude_ui = 0.1;
    EXPECT_NE(ami_link::jitter_problem(sj_without_frequency).find("frequency"), std::string::npos);
    TxJitter negative;
    negative.rj_rms_ui = -0.01;
    EXPECT_NE(ami_link::jitter_problem(negative), "");
    TxJitter nan;
    nan.dcd_ui = std::nan("");
    EXPECT_NE(ami_link::jitter_problem(nan), "");
}

// The options' names serve a sweep's settings and axes.
TEST(JitterSweepAxesTest, OptionNamesSetTheJitter) {
    ami_link::LinkSettings link;
    ami_link::apply_setting(link, "tx-rj", "0.01");
    ami_link::apply_setting(link, "tx-sj", "0.2");
    ami_link::apply_setting(link, "tx-sj-freq", "3e6");
    ami_link::apply_setting(link, "tx-dcd", "0.05");
    ami_link::apply_setting(link, "seed", "42");
    const TxJitter &j = link.config.jitter;
    EXPECT_EQ(j.rj_rms_ui, 0.01);
    EXPECT_EQ(j.sj_amplitude_ui, 0.2);
    EXPECT_EQ(j.sj_frequency, 3e6);
    EXPECT_EQ(j.dcd_ui, 0.05);
    EXPECT_EQ(j.seed, 42u);
    EXPECT_THROW(ami_link::apply_setting(link, "seed", "1.5"), ami_link::SetupError);
}

} // namespace
