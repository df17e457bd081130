// The host's loops: the clock guard refilled only where a call may have
// touched it, the eye's narrow counts folded before they could wrap, and
// the link's outputs the same whether or not the transmitter has a thread
// of its own.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "link/channel/channel.h"
#include "link/exact_reciprocal.h"
#include "link/eye.h"
#include "link/isolation/guarded_clock.h"
#include "link/link_models.h"
#include "link/link_simulation.h"

namespace {

using ami_link::EyeAccumulator;
using ami_link::GuardedClock;

// One model call on the guarded array: the slots it writes (value 1.0).
struct Call {
    size_t room;
    std::vector<size_t> writes;
};

struct GuardCase {
    const char *what;
    std::vector<Call> calls;
    std::vector<long> written_past; // after each call
};

TEST(GuardedClockTest, CountsEveryOverrunAndNoStaleOne) {
    const std::vector<GuardCase> cases = {
        // The old room's times lie in the guard of a smaller room.
        {"smaller room after a full one", {{100, {0, 50, 99}}, {10, {}}}, {0, 0}},
        // What an overrun left is cleared for the next call.
        {"overrun then a clean call", {{10, {20, 30}}, {10, {}}, {10, {}}}, {2, 0, 0}},
        // Clean calls do not stop the next overrun being seen.
        {"clean calls then an overrun", {{10, {}}, {10, {3}}, {10, {15}}}, {0, 0, 1}},
        // Past the first block of the guard too.
        {"overrun deep in the guard", {{10, {}}, {10, {10 + 1000}}}, {0, 1}},
        // A larger room than before: its new slots hold no stale time.
        {"larger room", {{10, {9}}, {40, {}}}, {0, 0}},
    };
    for (const GuardCase &c : cases) {
        GuardedClock clock(4096);
        for (size_t k = 0; k < c.calls.size(); ++k) {
            ASSERT_TRUE(clock.prepare(c.calls[k].room)) << c.what;
            for (size_t i = 0; i < clock.room(); ++i)
                EXPECT_TRUE(std::isnan(clock.data()[i]))
                    << c.what << ", call " << k << " slot " << i;
            for (size_t at : c.calls[k].writes)
                clock.data()[at] = 1.0;
            EXPECT_EQ(clock.written_past(), c.written_past[k]) << c.what << ", call " << k;
        }
    }
}

// A NaN of another payload in the guard is still no clock time.
TEST(GuardedClockTest, AnyNanInTheGuardIsAGuard) {
    GuardedClock clock(4096);
    ASSERT_TRUE(clock.prepare(10));
    const uint64_t bits = 0x7ff8000000000123ULL;
    double other;
    std::memcpy(&other, &bits, sizeof other);
    clock.data()[12] = other;
    EXPECT_EQ(clock.written_past(), 0);
    ASSERT_TRUE(clock.prepare(10));
    clock.data()[12] = 2.0;
    EXPECT_EQ(clock.written_past(), 1);
}

// An alternating pattern, +-0.2 V held over each bit of 4 samples, its
// edges at the bits' starts. The phases of bin 56 and up lie past the
// middle between a bit's last sample and the next bit's first, where the
// line from +0.2 to -0.2 has crossed zero: every bit, one or zero, is on
// the wrong side there, so that the bathtub is exactly 1 at each of those
// eight phases. Past 2^16 bits each of their level cells holds more than a
// 16-bit count, which must not wrap.
TEST(EyeAccumulatorTest, LevelCountsPastSixteenBits) {
    const int spb = 4;
    const double dt = 1e-10 / spb;
    for (const long bits : {1000L, 140000L}) {
        EyeAccumulator eye(spb, dt, 0.5, 0);
        std::vector<double> samples(static_cast<size_t>(spb) * 40);
        std::vector<double> times;
        for (long first = 0; first < (bits + 2) * spb; first += static_cast<long>(samples.size())) {
            times.clear();
            for (size_t i = 0; i < samples.size(); ++i) {
                const long n = first + static_cast<long>(i);
                samples[i] = (n / spb) % 2 == 0 ? 0.2 : -0.2;
                if (n % spb == 0)
                    times.push_back(static_cast<double>(n) * dt);
            }
            eye.add(samples.data(), static_cast<long>(samples.size()), first, times);
        }
        const ami_link::EyeFigures f = eye.figures(1e-12);
        ASSERT_EQ(f.bathtub.ber.size(), static_cast<size_t>(EyeAccumulator::kPhaseBins));
        for (int b = 56; b < EyeAccumulator::kPhaseBins; ++b)
            EXPECT_EQ(f.bathtub.ber[static_cast<size_t>(b)], 1.0) << bits << " bits, bin " << b;
    }
}

// A division by d may be a multiply by 1 / d only where that is the same
// to the bit for every x: d a power of two whose reciprocal is a double.
TEST(ExactReciprocalTest, PowersOfTwoOnly) {
    struct Case {
        double d;
        bool exact;
        double reciprocal; // where exact
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {1.0, true, 1.0},
        {2.0, true, 0.5},
        {0.5, true, 2.0},
        {1024.0, true, 0.0009765625},
        {-0.25, true, -4.0},
        // Its reciprocal 2^-1023 is subnormal, still exact.
        {std::ldexp(1.0, 1023), true, std::ldexp(1.0, -1023)},
        {std::ldexp(1.0, -1023), true, std::ldexp(1.0, 1023)},
        // 2^1074 is past the largest double.
        {std::ldexp(1.0, -1074), false, 0},
        {std::ldexp(1.0, -1024), false, 0},
        // The eye's span at vmax 0.36, and others no power of two.
        {0.72, false, 0},
        {3.0, false, 0},
        {0.1, false, 0},
        {1.5, false, 0},
        {std::ldexp(3.0, -1074), false, 0},
        {0.0, false, 0},
        {inf, false, 0},
        {-inf, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const Case &c : cases) {
        double r = 12345;
        EXPECT_EQ(ami_link::exact_reciprocal(c.d, r), c.exact) << c.d;
        if (c.exact)
            EXPECT_EQ(r, c.reciprocal) << c.d;
        else
            EXPECT_EQ(r, 12345) << c.d;
    }
}

// Every bit a zero of 4 samples -0.2, -0.2, 0, 0, its edge at its first:
// the phases of bins 32 to 47 lie between the last two samples, at 0 V
// exactly, where (0 + vmax) / (2 vmax) = 0.5 puts them in level 512 of
// 1024, the ones' side (every bit there wrong, the bathtub 1), and in row
// 80 of the picture's 160. At vmax 0.36 a multiply by 1 / 0.72 in place of
// the division gives 0.49999999999999994 (tools/eye_rounding_cases.py):
// level 511 and row 79. At 0.5 the multiply is exact.
TEST(EyeAccumulatorTest, LevelsAndPictureRowsOnEitherSpan) {
    const int spb = 4;
    const double dt = 1e-10 / spb;
    const int rows = EyeAccumulator::kDensityY;
    for (const double vmax : {0.5, 0.36}) {
        EyeAccumulator eye(spb, dt, vmax, 0);
        std::vector<double> samples(static_cast<size_t>(spb) * 40);
        std::vector<double> times;
        for (long first = 0; first < 2000 * spb; first += static_cast<long>(samples.size())) {
            times.clear();
            for (size_t i = 0; i < samples.size(); ++i) {
                const long n = first + static_cast<long>(i);
                samples[i] = n % spb < 2 ? -0.2 : 0.0;
                if (n % spb == 0)
                    times.push_back(static_cast<double>(n) * dt);
            }
            eye.add(samples.data(), static_cast<long>(samples.size()), first, times);
        }
        const ami_link::EyeFigures f = eye.figures(1e-12);
        ASSERT_EQ(f.bathtub.ber.size(), static_cast<size_t>(EyeAccumulator::kPhaseBins));
        for (int b = 32; b < 48; ++b)
            EXPECT_EQ(f.bathtub.ber[static_cast<size_t>(b)], 1.0) << vmax << ", bin " << b;
        double row_80 = 0, row_79 = 0;
        for (int x = 0; x < EyeAccumulator::kDensityX; ++x) {
            row_80 += eye.density()[static_cast<size_t>(x * rows + 80)];
            row_79 += eye.density()[static_cast<size_t>(x * rows + 79)];
        }
        EXPECT_GT(row_80, 1000.0) << vmax;
        EXPECT_EQ(row_79, 0.0) << vmax;
    }
}

// A receiver's output with its levels spread over many cells: random bits
// of 4 samples, each sample a step towards the bit's level (so that the
// trace carries what came before), the clock's edges at the bits' starts
// with a wobble. Blocks of 37 samples: bits straddle their ends.
struct Trace {
    std::vector<double> samples, times;
};

Trace spread_trace(long bits, int spb, double dt) {
    Trace t;
    uint32_t state = 12345;
    double v = 0;
    for (long k = 0; k < bits; ++k) {
        state = state * 1664525u + 1013904223u;
        const double level = (state >> 31) != 0 ? 0.2 : -0.2;
        for (int i = 0; i < spb; ++i) {
            v += 0.45 * (level - v);
            t.samples.push_back(v);
        }
        const double wobble = 0.05 * static_cast<double>((state >> 8) % 5) - 0.1;
        t.times.push_back((static_cast<double>(k * spb) + wobble) * dt);
    }
    return t;
}

// The samples of [from, to) into `eye` with the clock times that fall
// within them.
void feed(EyeAccumulator &eye, const Trace &t, long from, long to, double dt) {
    const auto at = [&](long i) {
        return std::lower_bound(t.times.begin(), t.times.end(), static_cast<double>(i) * dt);
    };
    eye.add(t.samples.data() + from, to - from, from, std::vector<double>(at(from), at(to)));
}

// Shares summed are the eye of one accumulator doing every bit: a bit
// counted by two shares or by none, or a straddling bit lost where a block
// ends, changes the counts. 140 000 bits take each share past its own
// 16-bit fold.
TEST(EyeAccumulatorTest, SharesSumToTheWholeEye) {
    const int spb = 4;
    const double dt = 1e-10 / spb;
    struct ShareCase {
        long bits;
        int parts;
        long block;
    };
    const std::vector<ShareCase> cases = {
        {3000, 2, 37}, {3000, 3, 37}, {3000, 4, 160}, {140000, 2, 37}};
    for (const ShareCase &c : cases) {
        const Trace t = spread_trace(c.bits, spb, dt);
        const long n = static_cast<long>(t.samples.size());
        EyeAccumulator whole(spb, dt, 0.5, 100);
        std::vector<std::unique_ptr<EyeAccumulator>> shares;
        for (int p = 0; p < c.parts; ++p) {
            shares.push_back(std::make_unique<EyeAccumulator>(spb, dt, 0.5, 100));
            shares.back()->share(p, c.parts);
        }
        std::vector<uint8_t> whole_decided, first_decided, others_decided;
        for (long from = 0; from < n; from += c.block) {
            const long to = std::min(n, from + c.block);
            feed(whole, t, from, to, dt);
            for (auto &s : shares)
                feed(*s, t, from, to, dt);
            const std::vector<uint8_t> w = whole.take_decisions(), f = shares[0]->take_decisions();
            whole_decided.insert(whole_decided.end(), w.begin(), w.end());
            first_decided.insert(first_decided.end(), f.begin(), f.end());
            for (int p = 1; p < c.parts; ++p) {
                const std::vector<uint8_t> o = shares[static_cast<size_t>(p)]->take_decisions();
                others_decided.insert(others_decided.end(), o.begin(), o.end());
            }
        }
        for (int p = 1; p < c.parts; ++p)
            shares[0]->absorb(*shares[static_cast<size_t>(p)]);
        const std::string what =
            std::to_string(c.bits) + " bits, " + std::to_string(c.parts) + " shares";
        EXPECT_GT(whole_decided.size(), static_cast<size_t>(c.bits - 10)) << what;
        EXPECT_EQ(first_decided, whole_decided) << what;
        EXPECT_TRUE(others_decided.empty()) << what;
        const ami_link::EyeFigures a = whole.figures(1e-12), b = shares[0]->figures(1e-12);
        EXPECT_EQ(a.bathtub.ber, b.bathtub.ber) << what;
        EXPECT_EQ(a.height, b.height) << what;
        EXPECT_EQ(a.width_ui, b.width_ui) << what;
        EXPECT_EQ(a.height_at_ber, b.height_at_ber) << what;
        ASSERT_EQ(a.contours.size(), b.contours.size());
        for (size_t k = 0; k < a.contours.size(); ++k) {
            EXPECT_EQ(a.contours[k].upper, b.contours[k].upper) << what << ", contour " << k;
            EXPECT_EQ(a.contours[k].lower, b.contours[k].lower) << what << ", contour " << k;
        }
        EXPECT_GT(std::accumulate(whole.density().begin(), whole.density().end(), 0.0),
                  static_cast<double>(c.bits))
            << what;
        EXPECT_EQ(whole.density(), shares[0]->density()) << what;
    }
}

// The figures' phase bins on threads are the figures of one: every bin's
// tail fits, BER and contour points, taken in the bins' order.
TEST(EyeAccumulatorTest, FiguresTheSameOnAnyNumberOfThreads) {
    const int spb = 4;
    const double dt = 1e-10 / spb;
    const Trace t = spread_trace(6000, spb, dt);
    EyeAccumulator eye(spb, dt, 0.5, 100);
    const long n = static_cast<long>(t.samples.size());
    for (long from = 0; from < n; from += 37)
        feed(eye, t, from, std::min(n, from + 37), dt);
    const ami_link::EyeFigures one = eye.figures(1e-12);
    size_t points = 0;
    for (const ami_link::BerContour &c : one.contours)
        points += c.phase_ui.size();
    // Open at every contour over many phases, the tails fitted.
    ASSERT_GT(points, 100u);
    ASSERT_GT(one.height_at_ber, 0.0);
    for (const unsigned threads : {2u, 3u, 64u}) {
        const ami_link::EyeFigures f = eye.figures(1e-12, threads);
        EXPECT_EQ(f.bathtub.phase_ui, one.bathtub.phase_ui) << threads;
        EXPECT_EQ(f.bathtub.ber, one.bathtub.ber) << threads;
        EXPECT_EQ(f.height, one.height) << threads;
        EXPECT_EQ(f.width_ui, one.width_ui) << threads;
        EXPECT_EQ(f.height_at_ber, one.height_at_ber) << threads;
        EXPECT_EQ(f.width_at_ber_ui, one.width_at_ber_ui) << threads;
        ASSERT_EQ(f.contours.size(), one.contours.size());
        for (size_t k = 0; k < one.contours.size(); ++k) {
            EXPECT_EQ(f.contours[k].ber, one.contours[k].ber) << threads << ", contour " << k;
            EXPECT_EQ(f.contours[k].phase_ui, one.contours[k].phase_ui)
                << threads << ", contour " << k;
            EXPECT_EQ(f.contours[k].upper, one.contours[k].upper) << threads << ", contour " << k;
            EXPECT_EQ(f.contours[k].lower, one.contours[k].lower) << threads << ", contour " << k;
        }
    }
}

ami_link::LinkResult run_on(const ami_link::ModelSetup &tx, const ami_link::ModelSetup &rx,
                            int cores) {
    ami_link::LinkConfig config;
    // Past the receiver's Ignore_Bits (33000), so that the eye counts.
    config.bits = 40000;
    config.statistical = false;
    const ami_link::Channel channel = ami_link::builtin_line(
        16, config.bit_rate / 2, 200e-12, config.sample_interval(), config.row());
    // The threads the run starts inherit the caller's cores.
    cpu_set_t all, some;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&some);
    int kept = 0;
    for (int c = 0; c < CPU_SETSIZE && kept < cores; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            ++kept;
        }
    sched_setaffinity(0, sizeof some, &some);
    ami_link::LinkResult r = ami_link::run_link(config, channel, tx, rx, {});
    sched_setaffinity(0, sizeof all, &all);
    return r;
}

// Each thread plan against the one thread for the whole eye on two cores:
// four (the transmitter apart, the eye's levels apart from its picture),
// six and many (the channel's helper, two shares of the eye's bits).
TEST(LinkRunTest, SameOutputsOnTwoCoresAndOnMany) {
    ami_link::ModelSetup tx = ami_link::find_model(AMI_KIT_DIR, "Pyx_Tessaron_Tx");
    ami_link::ModelSetup rx = ami_link::find_model(AMI_KIT_DIR, "Pyx_Tessaron_Rx");
    ami_link::set_parameters(tx, {"Tx_Post_Tap_Ctrl=30"}, "");
    ami_link::set_parameters(rx, {}, "");
    ami_link::load_library(tx);
    ami_link::load_library(rx);
    const ami_link::LinkResult two = run_on(tx, rx, 2);
    EXPECT_GT(std::accumulate(two.density.begin(), two.density.end(), 0.0), 0.0);
    for (const int cores : {4, 6, 64}) {
        const ami_link::LinkResult many = run_on(tx, rx, cores);
        EXPECT_EQ(two.errors, many.errors) << cores;
        EXPECT_EQ(two.bits_compared, many.bits_compared) << cores;
        EXPECT_EQ(two.density, many.density) << cores;
        EXPECT_EQ(two.time_domain.bathtub.ber, many.time_domain.bathtub.ber) << cores;
        EXPECT_EQ(two.time_domain.height, many.time_domain.height) << cores;
        EXPECT_EQ(two.time_domain.height_at_ber, many.time_domain.height_at_ber) << cores;
        EXPECT_EQ(two.count.ber_upper_95, many.count.ber_upper_95) << cores;
        ASSERT_EQ(two.time_domain.contours.size(), many.time_domain.contours.size()) << cores;
        for (size_t k = 0; k < two.time_domain.contours.size(); ++k) {
            EXPECT_EQ(two.time_domain.contours[k].phase_ui, many.time_domain.contours[k].phase_ui)
                << cores << ", contour " << k;
            EXPECT_EQ(two.time_domain.contours[k].upper, many.time_domain.contours[k].upper)
                << cores << ", contour " << k;
        }
        ASSERT_EQ(two.adaptation.size(), many.adaptation.size()) << cores;
        for (size_t k = 0; k < two.adaptation.size(); ++k)
            EXPECT_EQ(two.adaptation[k].report, many.adaptation[k].report) << cores << " " << k;
    }
}

} // namespace
