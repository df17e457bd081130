// Clock and data recovery: sampling instants, clock times, votes, reference
// steering, error injection, the counter wrap, and the closed loop.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/ami_limits.h"
#include "host/channel.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

struct CdrFixture {
    char msg[ami::kMessageBuffer] = {};
    CDR cdr{};
    double dt;
    explicit CdrFixture(const char *mode = "fixed", int spb = 8, double dt_ = 1.0,
                        double error_time = -1.0, double phase_step = 1.0 / 256,
                        double ref_offset = 0.0)
        : dt(dt_) {
        cdr = SetupCDR(mode, phase_step, 10, ref_offset, 5, spb, 0.02, error_time, msg,
                       ami::kMessageSize);
    }
    ~CdrFixture() { DeleteCDR(cdr); }
    // Runs a block with room for every clock time; returns the times written.
    Vec run(const Vec &wave) {
        Vec times(wave.size() + 2, 0.0);
        const int count =
            ApplyCDR(wave.data(), static_cast<int>(wave.size()), cdr, dt, 0, times.data());
        EXPECT_EQ(times[static_cast<size_t>(count)], -1.0);
        times.resize(static_cast<size_t>(count));
        return times;
    }
};

TEST(CDRTest, InitialStateAndUnknownMode) {
    CdrFixture f("Fast");
    EXPECT_EQ(f.cdr.mode, Off);
    EXPECT_STRNE(f.msg, "");
    EXPECT_EQ(*f.cdr.data_countdown, 4.0);
    EXPECT_EQ(*f.cdr.half_bit, 4.0);
    EXPECT_EQ(*f.cdr.edge_countdown, 0.0);
    EXPECT_EQ(*f.cdr.data_decision, -0.5);
    EXPECT_EQ(f.cdr.history[4], -0.5);
    EXPECT_EQ(f.cdr.error_time, 0.0);
    EXPECT_EQ(f.cdr.ref_enable, 0);
    CdrFixture nine("auto", 9);
    EXPECT_EQ(*nine.cdr.half_bit, 4.0);
}

// With spb 8 the edge samples are taken at samples 0, 8, 16, ... and the data
// samples at 4, 12, 20, ..., each one sample after the instant.
TEST(CDRTest, SamplingInstantsAndClockTimes) {
    CdrFixture f("fixed", 8, 1e-12);
    Vec wave(40);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 100.0 + static_cast<double>(i); // sample value tells its index
    Vec times(8, 0.0);
    const int count = ApplyCDR(wave.data(), 40, f.cdr, f.dt, 0, times.data());
    ASSERT_EQ(count, 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(times[static_cast<size_t>(k)], (1 + 8 * k) * 1e-12, 1e-24) << k;
    EXPECT_EQ(times[5], -1.0);
    EXPECT_NEAR(*f.cdr.clock_phase, 1e-12, 1e-24);
    // Edge and data samples read the interpolated values of samples 8k and
    // 4 + 8k; with all samples positive every decision is +0.5.
    EXPECT_EQ(*f.cdr.data_decision, 0.5);
    EXPECT_EQ(*f.cdr.edge_decision, 0.5);
}

TEST(CDRTest, EachTimeIsFollowedByTheTerminator) {
    CdrFixture f("fixed", 8, 1.0);
    for (int block = 0; block < 6; ++block) {
        Vec times(4, 123.0);
        times[0] = -7.0;
        const Vec wave(8, 1.0);
        const int count = ApplyCDR(wave.data(), 8, f.cdr, 1.0, 0, times.data());
        ASSERT_EQ(count, 1);
        EXPECT_EQ(times[1], -1.0);
    }
}

// A clock running at twice the bit rate puts two edges into every bit: the
// block needs a slot per edge, and n + 1 slots always hold them; nothing
// past them is touched.
TEST(CDRTest, FastClockNeedsASlotPerEdge) {
    CdrFixture f("fixed", 8, 1.0, -1.0, 1.0 / 256, -0.5);
    const int n = 80;
    const Vec wave(n, 0.0);
    Vec times(n + 1 + 4, 99.0); // n + 1 slots, then guards
    const int count = ApplyCDR(wave.data(), n, f.cdr, 1.0, 0, times.data());
    EXPECT_EQ(count, 20) << "an edge every 4 samples";
    EXPECT_GT(count, n / 8 + 1) << "more edges than one slot per bit plus one would hold";
    EXPECT_EQ(times[static_cast<size_t>(count)], -1.0);
    for (size_t i = static_cast<size_t>(n) + 1; i < times.size(); ++i)
        EXPECT_EQ(times[i], 99.0) << i;
}

TEST(CDRTest, EmptyBlockConsumesAReferenceTime) {
    CdrFixture f;
    double times[2] = {3.5, 0.0};
    EXPECT_EQ(ApplyCDR(nullptr, 0, f.cdr, 1.0, 0, times), 0);
    EXPECT_EQ(times[0], -1.0);
    EXPECT_EQ(*f.cdr.pending_ref, 3.5);
    times[0] = -1.0;
    EXPECT_EQ(ApplyCDR(nullptr, 0, f.cdr, 1.0, 0, times), 0);
    EXPECT_EQ(*f.cdr.pending_ref, 3.5);
}

// With spb 8 the data decisions fall on samples 5, 13, 21, 29, 37, 45, ...;
// error_time E inverts only the one made at E - 8 <= t < E: for E = 40 the
// decision at 37, for E = 45 again the one at 37 (45 itself is outside).
TEST(CDRTest, ErrorTimeInvertsOneDecision) {
    struct Case {
        double error_time;
        int inverted_at; // -1: none
    };
    for (const Case c : {Case{40.0, 37}, Case{45.0, 37}, Case{46.0, 45}, Case{0.0, -1}}) {
        CdrFixture f("fixed", 8, 1.0, c.error_time);
        const double one = 1.0;
        std::vector<int> decided, inverted;
        for (int i = 0; i < 80; ++i) {
            const double before = *f.cdr.data_countdown;
            Vec times(4);
            ApplyCDR(&one, 1, f.cdr, 1.0, 0, times.data());
            if (before < 0) {
                decided.push_back(i);
                if (*f.cdr.data_decision < 0)
                    inverted.push_back(i);
            }
        }
        EXPECT_EQ(decided, (std::vector<int>{5, 13, 21, 29, 37, 45, 53, 61, 69, 77}));
        EXPECT_EQ(inverted,
                  c.inverted_at < 0 ? std::vector<int>{} : std::vector<int>{c.inverted_at})
            << "error_time " << c.error_time;
    }
}

// Reference times 1.1 bits apart move the edge by 0.1 bit each time; times
// exactly one bit apart move nothing.
TEST(CDRTest, ReferenceClockSteersTheEdge) {
    for (const double spacing : {1.0, 1.1}) {
        CdrFixture f("fixed", 8, 1.0);
        EnableReferenceClk(&f.cdr, 1);
        EXPECT_EQ(f.cdr.ref_enable, 1);
        const double ui = 8.0;
        double next_ref = spacing * ui;
        std::vector<double> edges;
        double last_countdown = 0;
        for (int i = 0; i < 60; ++i) {
            double times[3] = {next_ref, 0.0, 0.0};
            const double one = 1.0;
            const double E = *f.cdr.edge_countdown;
            const int count = ApplyCDR(&one, 1, f.cdr, 1.0, 0, times);
            if (count == 1) {
                // The reference taken at the previous edge steers this one.
                edges.push_back(*f.cdr.edge_countdown - (E + 7.0));
                next_ref += spacing * ui;
                last_countdown = *f.cdr.edge_countdown;
            }
        }
        (void)last_countdown;
        // The first correction measures from time 0.
        ASSERT_GE(edges.size(), 4u);
        for (size_t k = 0; k < edges.size(); ++k)
            EXPECT_NEAR(edges[k], spacing == 1.0 ? 0.0 : 0.1 * 8, 1e-9) << k;
    }
}

TEST(CDRTest, CounterWrapsWithoutATimeJump) {
    const double dt = 1e-12;
    CdrFixture f("fixed", 8, dt);
    *f.cdr.count_lo = 2147483646 - 2;
    *f.cdr.edge_countdown = 2.5; // an edge between the 4th and 5th sample
    const Vec wave(6, 1.0);
    Vec times(8);
    const int count = ApplyCDR(wave.data(), 6, f.cdr, dt, 0, times.data());
    EXPECT_EQ(*f.cdr.count_hi, 1);
    EXPECT_EQ(*f.cdr.count_lo, 3);
    ASSERT_EQ(count, 1);
    // Edge at sample index 3 after the start: t = (2147483647 + 0) dt with
    // the countdown's fraction: E = -0.5 then, so the time is t + 0.5 dt.
    EXPECT_NEAR(times[0] / dt, 2147483647.0 + 0.5, 1e-3);
}

// An isolated transition between an edge sample and the next data sample is
// an early vote; in Auto it steps the clock later at once (threshold 0) and
// raises the threshold to 1.
TEST(CDRTest, EarlyVoteStepsTheClockLater) {
    Vec wave(24, -0.4);
    for (size_t i = 10; i < wave.size(); ++i)
        wave[i] = 0.4; // edge samples at 0, 8, 16; data samples at 4, 12, 20
    CdrFixture automatic("auto", 8, 1.0);
    CdrFixture fixed("fixed", 8, 1.0);
    automatic.run(wave);
    fixed.run(wave);
    EXPECT_EQ(*automatic.cdr.votes, 0);
    EXPECT_EQ(*automatic.cdr.vote_limit, 1);
    EXPECT_DOUBLE_EQ(*automatic.cdr.edge_countdown - *fixed.cdr.edge_countdown, 8.0 / 256);
    // Votes count in every mode; only the correction needs Auto or Adapt.
    EXPECT_EQ(*fixed.cdr.votes, 1);
    EXPECT_EQ(*fixed.cdr.vote_limit, 0);
}

// Late votes in Auto: each correction raises the threshold by one, up to
// max_vote_limit.
TEST(CDRTest, ThresholdGrowsToItsMaximum) {
    CdrFixture f("auto", 8, 1.0);
    // Transitions at 7.5 + 8k: the edge samples at 8k (before them) vote
    // early every bit while the clock walks; the threshold climbs to 10.
    Vec wave;
    for (int bit = 0; bit < 400; ++bit)
        for (int s = 0; s < 8; ++s)
            wave.push_back(((bit + (s >= 6 ? 1 : 0)) % 2) ? 0.4 : -0.4);
    f.run(wave);
    EXPECT_EQ(*f.cdr.vote_limit, 10);
}

// Encodes bits as NRZ levels +-0.4 with linear transitions one sample wide
// centred `phase` samples into each bit.
Vec nrz(const std::vector<int> &bits, int spb, double phase) {
    Vec wave(bits.size() * static_cast<size_t>(spb));
    for (size_t i = 0; i < wave.size(); ++i) {
        const double tau = static_cast<double>(i) - phase; // samples since the first edge
        const long long bit = static_cast<long long>(std::floor(tau / spb));
        const double into = tau - static_cast<double>(bit) * spb;
        auto level = [&](long long b) {
            if (b < 0)
                b = 0;
            if (b >= static_cast<long long>(bits.size()))
                b = static_cast<long long>(bits.size()) - 1;
            return bits[static_cast<size_t>(b)] ? 0.4 : -0.4;
        };
        const double now = level(bit), before = level(bit - 1), after = level(bit + 1);
        if (into < 0.5)
            wave[i] = before + (now - before) * (into + 0.5);
        else if (into >= spb - 0.5)
            wave[i] = now + (after - now) * (into - (spb - 0.5));
        else
            wave[i] = now;
    }
    return wave;
}

// Distance in samples from the edge sampling instant of a clock time to the
// nearest transition; the clock time is written one sample after the instant.
double phase_error(double time, double phase, int spb) {
    double e = std::fmod(time - 1.0 - phase, spb);
    if (e > spb / 2.0)
        e -= spb;
    if (e < -spb / 2.0)
        e += spb;
    return e;
}

TEST(CDRLoopTest, AutoLocksOntoTheTransitions) {
    const int spb = 16;
    const double phase_step = 1.0 / 64; // 0.25 samples per correction
    const double phase = 5.3;           // transitions 5.3 samples into each bit
    const Vec wave = nrz(ami_host::prbs7_bits(1200), spb, phase);
    CdrFixture locked("auto", spb, 1.0, -1.0, phase_step);
    const Vec times = locked.run(wave);
    ASSERT_GT(times.size(), 1100u);
    // The edge instant sits at the transition to within a few phase steps
    // over the last few hundred bits.
    for (size_t k = times.size() - 300; k < times.size(); ++k)
        ASSERT_LT(std::fabs(phase_error(times[k], phase, spb)), 4 * phase_step * spb)
            << "edge " << k << " at " << times[k];

    CdrFixture fixed("fixed", spb, 1.0, -1.0, phase_step);
    const Vec still = fixed.run(wave);
    for (size_t k = 0; k < still.size(); ++k)
        ASSERT_NEAR(still[k], 1.0 + spb * static_cast<double>(k), 1e-9) << k;
}

// Blocks of 1, 7 and all samples give the same clock times and decisions.
TEST(CDRLoopTest, BlockSizesDoNotMatter) {
    const int spb = 16;
    const Vec wave = nrz(ami_host::prbs7_bits(300), spb, 7.6);
    struct Result {
        Vec times, outputs;
        double data, edge;
        int votes;
    };
    auto run_in_blocks = [&](size_t block) {
        CdrFixture f("auto", spb, 1.0, -1.0, 1.0 / 64);
        Result r;
        for (size_t at = 0; at < wave.size(); at += block) {
            const size_t n = std::min(block, wave.size() - at);
            Vec times(n / spb + 3, 0.0);
            const int count =
                ApplyCDR(wave.data() + at, static_cast<int>(n), f.cdr, 1.0, 0, times.data());
            r.times.insert(r.times.end(), times.begin(), times.begin() + count);
            r.outputs.push_back(*f.cdr.output);
        }
        r.data = *f.cdr.data_decision;
        r.edge = *f.cdr.edge_decision;
        r.votes = *f.cdr.votes;
        return r;
    };
    const Result one = run_in_blocks(1), seven = run_in_blocks(7), all = run_in_blocks(wave.size());
    EXPECT_EQ(one.times, all.times);
    EXPECT_EQ(seven.times, all.times);
    EXPECT_EQ(one.outputs.back(), all.outputs.back());
    EXPECT_EQ(one.data, all.data);
    EXPECT_EQ(seven.edge, all.edge);
    EXPECT_EQ(seven.votes, all.votes);
}

} // namespace
