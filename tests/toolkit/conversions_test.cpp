// Response conversions, checked against the formulas computed plainly here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/data/reference_vectors.inc"
#include "toolkit/Orvane_AMI_Model.h"
#include "toolkit/conversions_internal.h"
#include "toolkit/prbs7.h"

inline void PrintTo(const PatternReference &c, std::ostream *os) { *os << c.label; }

namespace {

using Vec = std::vector<double>;
constexpr bool kLp64 = sizeof(void *) == 8;

int wrap(long long v, long long m) { return static_cast<int>(((v % m) + m) % m); }

Vec reference_i2p(const Vec &h, int spb, double dt) {
    Vec p(h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        double s = 0;
        for (int k = 0; k < spb && k <= static_cast<int>(i); ++k)
            s += h[i - static_cast<size_t>(k)];
        p[i] = dt * s;
    }
    return p;
}

Vec reference_p2prbs(const Vec &pulse, int spb) {
    const int L = 127 * spb;
    const auto &a = ami::kPrbs7;
    Vec prbs(static_cast<size_t>(L), 0.0);
    for (int k = 0; k < 127; ++k)
        for (size_t j = 0; j < pulse.size(); ++j)
            prbs[static_cast<size_t>(wrap(static_cast<long long>(j) + k * spb, L))] +=
                0.5 * a[static_cast<size_t>(k)] * pulse[j];
    return prbs;
}

Vec reference_p2i(const Vec &pulse, int spb, double dt) {
    const int n = static_cast<int>(pulse.size());
    Vec s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = i; k >= 0; k -= spb)
            sum += pulse[static_cast<size_t>(k)];
        s[static_cast<size_t>(i)] = sum;
    }
    auto at = [&](int k) { return s[static_cast<size_t>(std::clamp(k, 0, n - 1))]; };
    Vec h(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        h[static_cast<size_t>(i)] =
            (0.59 * (at(i + 1) - at(i - 1)) - 0.03 * (at(i + 3) - at(i - 3))) / dt;
    return h;
}

double largest(const Vec &v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

void expect_close(const Vec &actual, const Vec &expected, double relative) {
    ASSERT_EQ(actual.size(), expected.size());
    const double scale = std::max(largest(expected), 1e-300);
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], relative * scale) << "sample " << i;
}

// A smooth channel-like pulse with its peak at `peak` and a decaying tail.
Vec pulse_shape(int n, int peak, double width) {
    Vec p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = (i - peak) / width;
        p[static_cast<size_t>(i)] = std::exp(-t * t) + 0.05 * std::exp(-std::max(0.0, t) / 6.0);
    }
    return p;
}

TEST(PatternTest, FirstSymbolsOfThePattern) {
    const double dt = 0.5;
    const Vec impulse = {1 / dt, 0, 0, 0, 0, 0, 0, 0};
    Vec prbs(127);
    I2PRBS(prbs.data(), impulse.data(), 8, 1, dt);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(prbs[static_cast<size_t>(k)], 0.5) << k;
    EXPECT_EQ(prbs[7], -0.5);
    EXPECT_EQ(prbs[8], 0.5);
    double ones = 0;
    for (double v : prbs)
        ones += v > 0;
    EXPECT_EQ(ones, 64);
}

TEST(StepTest, ImpulseToStepAndBack) {
    const int n = 40;
    const double dt = 0.25;
    Vec h(n, 1.0 / (n * dt)); // sums to 1/dt
    Vec step(2 * n);
    I2S(step.data(), h.data(), n, dt);
    for (int i = 0; i <= n; ++i)
        EXPECT_DOUBLE_EQ(step[static_cast<size_t>(i)], -0.5) << i;
    EXPECT_NEAR(step[2 * n - 1], 0.5 - dt * h[n - 1], 1e-12);

    Vec back(n);
    S2I(back.data(), step.data(), n, dt);
    for (int i = 3; i < n - 3; ++i)
        EXPECT_NEAR(back[static_cast<size_t>(i)], h[0], 1e-12) << i;

    // A linearly varying impulse comes back delayed by half a sample.
    Vec ramp(n);
    for (int i = 0; i < n; ++i)
        ramp[static_cast<size_t>(i)] = 1.0 + 0.1 * i;
    I2S(step.data(), ramp.data(), n, dt);
    S2I(back.data(), step.data(), n, dt);
    for (int i = 3; i < n - 3; ++i)
        EXPECT_NEAR(back[static_cast<size_t>(i)], 1.0 + 0.1 * (i - 0.5), 1e-12) << i;
}

TEST(PulseTest, ImpulseToPulseAndBack) {
    const int n = 64, spb = 4;
    const double dt = 0.5;
    Vec h(n);
    for (int i = 0; i < n; ++i)
        h[static_cast<size_t>(i)] = 1.0 + 0.1 * i;
    Vec p(n), back(n);
    I2P(p.data(), h.data(), n, spb, dt);
    expect_close(p, reference_i2p(h, spb, dt), 1e-15);
    P2I(back.data(), p.data(), n, spb, dt);
    // Advanced by half a sample: the step of P2I includes the current sample.
    for (int i = 3; i < n - 3; ++i)
        EXPECT_NEAR(back[static_cast<size_t>(i)], 1.0 + 0.1 * (i + 0.5), 1e-11) << i;

    Vec one(n);
    I2P(one.data(), h.data(), n, 1, dt);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(one[static_cast<size_t>(i)], dt * h[static_cast<size_t>(i)]);
}

// The pulse a piece at a time, as the receiver's setting search takes it,
// against the definition bit for bit: pieces that start inside the first
// bit (whose outputs have fewer terms), one sample long, and a bit longer
// than a piece.
TEST(PulseTest, PiecesMatchTheDefinition) {
    struct Split {
        int spb, n, piece;
    };
    for (const Split c : {Split{1, 50, 7}, Split{5, 300, 1}, Split{32, 5000, 2048},
                          Split{3000, 7000, 2048}, Split{9, 8, 3}}) {
        Vec h = pulse_shape(c.n, c.n / 4, 3.0);
        for (int i = 0; i < c.n; i += 5)
            h[static_cast<size_t>(i)] *= -1e3; // spread exponents: order shows in the bits
        const double dt = 0.3;
        const Vec expected = reference_i2p(h, c.spb, dt);
        Vec p(static_cast<size_t>(c.n), -7.0);
        for (int from = 0; from < c.n; from += c.piece)
            ami::impulse_to_pulse(p.data(), h.data(), c.spb, dt, from,
                                  std::min(c.n, from + c.piece));
        for (int i = 0; i < c.n; ++i)
            ASSERT_EQ(p[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                << "spb " << c.spb << ", piece " << c.piece << ", sample " << i;
    }
}

// The running sum of bit-shifted pulses agrees with the direct sum.
TEST(PulseTest, RunningSumMatchesDirectSum) {
    for (const int spb : {1, 3, 32}) {
        const int n = 4000;
        Vec p = pulse_shape(n, 200, 20.0);
        for (int i = 0; i < n; i += 7)
            p[static_cast<size_t>(i)] -= 0.3;
        Vec h(n);
        P2I(h.data(), p.data(), n, spb, 1e-12);
        expect_close(h, reference_p2i(p, spb, 1e-12), 1e-12);
    }
}

class PatternRoundTrip : public ::testing::TestWithParam<PatternReference> {};

Vec pattern_vector(const double *v, int n) { return Vec(v, v + n); }

// Pattern -> pulse -> impulse for pulses shorter than, equal to and longer
// than one period, with the peak early or late in the period. The reference
// pulses come from tools/make_reference_vectors.py; the conversion is pure
// arithmetic in a fixed order, so PRBS2P must match them bit for bit.
TEST_P(PatternRoundTrip, MatchesTheReference) {
    const PatternReference &c = GetParam();
    const int L = 127 * c.spb;
    const double dt = 1e-12;
    const Vec prbs = pattern_vector(c.prbs, L);
    const Vec expected_pulse = pattern_vector(kLp64 ? c.continued : c.held, c.n);
    const Vec expected_impulse = reference_p2i(expected_pulse, c.spb, dt);

    Vec impulse(static_cast<size_t>(c.n) + 1, 7.0); // guard sample past n
    PRBS2I(impulse.data(), prbs.data(), c.n, c.spb, dt);
    EXPECT_EQ(impulse.back(), 7.0);
    impulse.pop_back();
    expect_close(impulse, expected_impulse, 1e-12);
#if defined(__LP64__)
    Vec back(static_cast<size_t>(c.n));
    PRBS2P(back.data(), prbs.data(), c.n, c.spb, dt);
    for (int i = 0; i < c.n; ++i)
        ASSERT_EQ(back[static_cast<size_t>(i)], expected_pulse[static_cast<size_t>(i)]) << i;
#endif
}

INSTANTIATE_TEST_SUITE_P(Shapes, PatternRoundTrip, ::testing::ValuesIn(kPatternCases),
                         [](const ::testing::TestParamInfo<PatternReference> &param) {
                             return param.param.label;
                         });

// Pulse -> pattern, against the plain sum, directly and from an impulse.
TEST(PatternTest, PulseToPatternMatchesPlainSum) {
    for (const PatternReference &c : kPatternCases) {
        const int L = 127 * c.spb;
        const double dt = 1e-12;
        const Vec pulse = pulse_shape(c.n, c.n / 3, 2.5 * c.spb);
        Vec from_impulse(static_cast<size_t>(L));
        const Vec h = reference_p2i(pulse, c.spb, dt);
        I2PRBS(from_impulse.data(), h.data(), c.n, c.spb, dt);
        expect_close(from_impulse, reference_p2prbs(reference_i2p(h, c.spb, dt), c.spb), 1e-12);
#if defined(__LP64__)
        Vec mine(static_cast<size_t>(L));
        P2PRBS(mine.data(), pulse.data(), c.n, c.spb, dt);
        expect_close(mine, reference_p2prbs(pulse, c.spb), 1e-13);
#endif
    }
}

#if defined(__LP64__)
// A pulse that holds one constant everywhere comes out as zeros: the
// bit-periodic estimate and the tail level remove it whole.
TEST(PatternTest, ConstantPulseIsRemoved) {
    const int spb = 4, n = 127 * spb;
    const Vec pulse(static_cast<size_t>(n), 0.3);
    Vec prbs(static_cast<size_t>(n)), back(static_cast<size_t>(n));
    P2PRBS(prbs.data(), pulse.data(), n, spb, 1.0);
    PRBS2P(back.data(), prbs.data(), n, spb, 1.0);
    for (double v : back)
        ASSERT_NEAR(v, 0.0, 1e-12);
}

// Beyond one period the continuation repeats the bit period that starts at
// the window start r, aligned to r: with a pulse that is exactly bit-periodic
// outside its main lobe, the continued part shows no step.
TEST(PatternTest, ContinuationIsAlignedToTheWindow) {
    // The reference: peak at 12 + 5 bits + 1 sample, so r = 21 is not a
    // multiple of spb.
    const int spb = 4, L = 127 * spb, n = L + 40;
    Vec back(static_cast<size_t>(n));
    PRBS2P(back.data(), kAlignedIn, n, spb, 1.0);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(back[static_cast<size_t>(i)], kAlignedContinued[i]) << i;
    // Every sample outside the main lobe keeps the bit-periodic pattern, so
    // after the removal of the bit-periodic part they are all alike.
    for (int j = L; j < n; ++j)
        EXPECT_NEAR(back[static_cast<size_t>(j)], back[static_cast<size_t>(j - spb)], 1e-12) << j;
}
#endif

TEST(Prbs7Test, OffsetAndRestoredAlignment) {
    const int spb = 4, n = 600;
    for (const int at : {10 * spb, 8 * spb}) {
        Vec h(static_cast<size_t>(n), 0.0);
        for (int i = 0; i < n; ++i)
            h[static_cast<size_t>(i)] = std::exp(-std::pow((i - at) / 3.0, 2));
        double *prbs = nullptr;
        int length = 0, offset = -1;
        I2PRBS7(&prbs, h.data(), n, spb, &length, &offset, 1.0);
        ASSERT_NE(prbs, nullptr);
        EXPECT_EQ(length, 3 * 127 * spb);
        EXPECT_EQ(offset, at == 10 * spb ? 6 * spb : 8 * spb);
        for (int i = 0; i < 127 * spb; ++i) {
            ASSERT_EQ(prbs[i], prbs[i + 127 * spb]);
            ASSERT_EQ(prbs[i], prbs[i + 2 * 127 * spb]);
        }
        Vec back(static_cast<size_t>(n));
        PRBS72I(back.data(), &prbs, n, spb, &offset, 1.0);
        int peak = 0;
        for (int i = 0; i < n; ++i)
            if (std::fabs(back[static_cast<size_t>(i)]) >
                std::fabs(back[static_cast<size_t>(peak)]))
                peak = i;
        EXPECT_NEAR(peak, at, 1) << at;
    }
}

TEST(ConversionArgumentsTest, NonPositiveCountsWriteNothing) {
    Vec out(8, 5.0);
    const Vec in(8, 1.0);
    I2P(out.data(), in.data(), 8, 0, 1.0);
    P2I(out.data(), in.data(), 0, 4, 1.0);
    PRBS2I(out.data(), in.data(), 8, -1, 1.0);
    I2S(out.data(), in.data(), -3, 1.0);
    for (double v : out)
        EXPECT_EQ(v, 5.0);
    double *prbs = reinterpret_cast<double *>(1);
    int length = 9, offset = 9;
    I2PRBS7(&prbs, in.data(), 8, 0, &length, &offset, 1.0);
    EXPECT_EQ(prbs, nullptr);
    EXPECT_EQ(length, 0);
}

} // namespace
