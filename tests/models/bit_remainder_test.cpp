// The clock phase's remainder against std::fmod, bit for bit: at and around
// multiples of the bit, at the ends of the range it computes itself and
// past them, on the receiver's own times and on values spread over the
// whole range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "models/rx/bit_remainder.h"

namespace {

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The same bits, or both NaN.
::testing::AssertionResult same_as_fmod(double x, double ui) {
    const double got = pyx_rx::bit_remainder(x, ui), want = std::fmod(x, ui);
    if (bits(got) == bits(want) || (std::isnan(got) && std::isnan(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << std::hexfloat << "x " << x << " ui " << ui << ": " << got << ", fmod " << want;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bits: the receiver's (32 samples of 3.125 ps), a round one, short ones
// with long fractions, and the ends of the range.
const double kBits[] = {32 * 3.125e-12,
                        1e-10,
                        1.0,
                        3.0,
                        0.1,
                        1.0 / 3,
                        7e-9,
                        0x1p-800,
                        0x1p800,
                        std::nextafter(1e-10, 0.0),
                        0x1.fffffffffffffp-1};

std::vector<double> around(double v) {
    return {std::nextafter(v, -kInf), v, std::nextafter(v, kInf)};
}

TEST(BitRemainderTest, EdgeValuesAsFmod) {
    for (const double ui : kBits) {
        std::vector<double> xs = {0.0, -0.0, kInf, -kInf, kNaN, -ui, -2.5 * ui, ui / 2};
        for (const double v : around(ui))
            xs.push_back(v);
        // Multiples of the bit, small and up to and past 2^53 bits, and
        // the values beside them.
        for (double k = 2; k < 1e5; k = k < 100 ? k + 1 : std::floor(k * 1.37))
            for (const double v : around(k * ui))
                xs.push_back(v);
        for (int e = 1; e <= 60; ++e)
            for (const double k :
                 {std::ldexp(1.0, e) - 1, std::ldexp(1.0, e), std::ldexp(1.0, e) + 1})
                for (const double v : around(k * ui))
                    xs.push_back(v);
        for (const double x : xs)
            EXPECT_TRUE(same_as_fmod(x, ui));
    }
}

TEST(BitRemainderTest, BitsOutsideTheRangeAsFmod) {
    for (const double ui : {0.0, -0.0, -1e-10, kInf, kNaN, 0x1p-801, 0x1p801, 0x1p-1060})
        for (const double x : {0.0, -0.0, 1e-10, 1.0, -1.0, 0x1p700, kInf, kNaN})
            EXPECT_TRUE(same_as_fmod(x, ui));
}

// The times the receiver takes the phase of: a half-bit-ish countdown and
// the sample counter's two words, the high one counting wraps of 2^31 - 1.
TEST(BitRemainderTest, ReceiverTimesAsFmod) {
    constexpr double T = 3.125e-12, UI = 32 * T, wrap_time = T * 2147483647;
    std::mt19937_64 random(25);
    std::uniform_real_distribution<double> countdown(-1.0, 40.0);
    std::uniform_int_distribution<int> lo(0, 2147483646), hi(0, 3000);
    for (int i = 0; i < 200000; ++i) {
        const double t_now = static_cast<double>(i % 7 == 0 ? 0 : hi(random)) * wrap_time +
                             static_cast<double>(lo(random)) * T;
        ASSERT_TRUE(same_as_fmod((countdown(random) + 1) * T + t_now, UI));
    }
}

// Quotients spread evenly in their logarithm over the whole range, with
// fractions of every size.
TEST(BitRemainderTest, SpreadValuesAsFmod) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(0.0, 53.0), fraction(0.0, 1.0);
    for (const double ui : kBits)
        for (int i = 0; i < 40000; ++i)
            ASSERT_TRUE(
                same_as_fmod(std::exp2(exponent(random)) * ui * (1 + fraction(random)), ui));
}

} // namespace
