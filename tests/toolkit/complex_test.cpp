// Complex numbers, polynomial sums and products, and d2i rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/assertion_text.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

// Compares each part on its own within a few units in the last place, so an expected 0 leaves
// practically no room for rounding.
void expect_complex(Complex actual, double re, double im) {
    EXPECT_DOUBLE_EQ(actual.re, re);
    EXPECT_DOUBLE_EQ(actual.im, im);
}

TEST(ComplexTest, Operations) {
    expect_complex(improduct(cmplx(0, 1), cmplx(0, 1)), -1, 0);
    expect_complex(imdiv(cmplx(1, 0), cmplx(0, 2)), 0, -0.5);
    expect_complex(imexp(cmplx(0, 0)), 1, 0);
    expect_complex(imadd(cmplx(1, 2), cmplx(3, -5)), 4, -3);
    expect_complex(imsub(cmplx(1, 2), cmplx(3, -5)), -2, 7);
    // e^(ln 2 + i pi/2) is 2i in exact arithmetic, but M_PI / 2 is rounded and its cosine is about
    // 6e-17. The expected real part repeats that expression instead of 0.
    expect_complex(imexp(cmplx(std::log(2.0), M_PI / 2)), 2 * std::cos(M_PI / 2), 2);
    EXPECT_EQ(imabs(cmplx(3, 4)), 5);
    const double pair[] = {1.5, -2.5};
    expect_complex(array2Cpx(pair), 1.5, -2.5);
}

TEST(ComplexDeathTest, DivisionByZeroStops) {
    EXPECT_DEATH(imdiv(cmplx(1, 1), cmplx(0, 0)),
                 assertion_pattern("Orvane_AMI_Model", "imdiv", "b_mag"));
}

// The zero check lets NaN through, and it then spreads into the quotient.
TEST(ComplexTest, NaNDivisorIsNotCaught) {
    const Complex q = imdiv(cmplx(1, 0), cmplx(std::nan(""), 0));
    EXPECT_TRUE(std::isnan(q.re));
}

// The product replaces the first operand and keeps only as many terms as that array holds. (1 +
// px)(1 + qx) = 1 + (p + q)x + pq x^2 fits in three places; with two, the last term is dropped.
TEST(PolynomialTest, ComplexProductTruncatesToFirstCapacity) {
    const Complex p = cmplx(0.5, 1), q = cmplx(-2, 0.25);
    Complex a[3] = {cmplx(1, 0), p, cmplx(0, 0)};
    const Complex b[2] = {cmplx(1, 0), q};
    CPolyMult(a, 3, b, 2);
    expect_complex(a[0], 1, 0);
    expect_complex(a[1], p.re + q.re, p.im + q.im);
    const Complex pq = improduct(p, q);
    expect_complex(a[2], pq.re, pq.im);

    Complex c[2] = {cmplx(1, 0), p};
    CPolyMult(c, 2, b, 2);
    expect_complex(c[1], p.re + q.re, p.im + q.im);
}

TEST(PolynomialTest, ProductMayAliasAndEmptyOperandZeroes) {
    double a[3] = {1, 2, 0};
    // Both operands are the array being written, so no coefficient may be overwritten while a
    // later one still needs it: a[2] = 2 * 2 uses the old a[1], not the new 4.
    PolyMult(a, 3, a, 3); // (1 + 2x)^2 truncated: 1 + 4x + 4x^2
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 4);
    EXPECT_EQ(a[2], 4);
    double b[2] = {3, 4};
    PolyMult(b, 2, a, 0);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0);
    double c[2] = {3, 4};
    // A first length of 0 leaves no room for a result, so nothing is written.
    PolyMult(c, 0, a, 3);
    EXPECT_EQ(c[0], 3);
}

TEST(PolynomialTest, SumAddsOnlyCommonCoefficients) {
    double a[3] = {1, 1, 1};
    const double b5[5] = {1, 2, 3, 4, 5};
    // The sum never grows the first array: the 4 and 5 of b5 are ignored here, and below c[2]
    // keeps its 1 because only two terms are added.
    PolyAdd(a, 3, b5, 5);
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[2], 4);
    double c[3] = {1, 1, 1};
    PolyAdd(c, 3, b5, 2);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(c[2], 1);
    Complex z[2] = {cmplx(1, 1), cmplx(2, 2)};
    const Complex w[1] = {cmplx(1, -1)};
    CPolyAdd(z, 2, w, 1);
    expect_complex(z[0], 2, 0);
    expect_complex(z[1], 2, 2);
    CPolyAdd(z, 2, w, 0);
    expect_complex(z[0], 2, 0);
}

struct RoundCase {
    double x;
    int expected;
};

// Makes a failing case print its input instead of raw bytes. It must stay in the namespace of
// RoundCase, where the test library looks it up.
void PrintTo(const RoundCase &c, std::ostream *os) { *os << c.x; }

class D2iTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(D2iTest, Rounds) { EXPECT_EQ(d2i(GetParam().x), GetParam().expected) << GetParam().x; }

constexpr double kInf = std::numeric_limits<double>::infinity();

// d2i's definition step by step: c doubles from 1 while below a / 2, at most
// 30 times, then takes each lower bit that keeps it at most a = |x| + 0.5.
int d2i_by_search(double x) {
    // The range is half open, so -0.5 gives 0 while 0.5 gives 1. NaN fails both comparisons and
    // goes on; every later test fails too, leaving c = 1 and the result -1.
    if (x >= -0.5 && x < 0.5)
        return 0;
    const double s = x > 0 ? 1.0 : -1.0;
    const double a = x * s + 0.5;
    double c = 1.0;
    int n = 0;
    // The strict comparison decides ties just below a power of two. For 3.5, a = 4 and c stops at
    // 2; adding 1 gives 3, and no bit is left to reach 4. For 2.5, a = 3 and the result is 3.
    while (a * 0.5 > c && n < 30) {
        c = 2.0 * c;
        n = n + 1;
    }
    // After 30 doublings c is 2^30, and all the lower bits add up to 2^31 - 1. Huge and infinite
    // inputs therefore end at 2147483647, which the cast to int can hold.
    for (int bit = n - 1; bit >= 0; --bit) {
        const double t = c + std::ldexp(1.0, bit);
        if (t <= a)
            c = t;
    }
    return static_cast<int>(s * c);
}

// Around every power of two and its halves, on both sides by one ulp, and
// at spread values of every size.
TEST(D2iSearch, AgreesEverywhere) {
    std::vector<double> xs;
    // Runs from 0.125, which rounds to 0, to 2^34, well past the int limit.
    for (int e = -3; e <= 34; ++e) {
        const double p = std::ldexp(1.0, e);
        for (const double base : {p, p - 0.5, p + 0.5, p - 1.5, p - 1, p + 1})
            for (const double v : {base, std::nextafter(base, -kInf), std::nextafter(base, kInf)}) {
                xs.push_back(v);
                xs.push_back(-v);
            }
    }
    for (int k = 0; k <= 300; ++k) // every small whole number and half
        for (const double v : {k * 0.5, k * 0.5 + 0x1p-20, k * 0.5 - 0x1p-20}) {
            xs.push_back(v);
            xs.push_back(-v);
        }
    // A fixed seed gives the same values on every run; the multiplication wraps modulo 2^64, as
    // unsigned arithmetic does.
    unsigned long long state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 53 bits, as many as a double holds exactly.
        const double unit = static_cast<double>(state >> 11) * 0x1p-53; // [0, 1)
        const double v = std::ldexp(unit, static_cast<int>((state >> 3) % 40) - 4);
        xs.push_back(i % 2 ? v : -v);
    }
    for (const double x : xs)
        ASSERT_EQ(d2i(x), d2i_by_search(x)) << x;
}

// Ties mostly go away from zero, as 2.5 to 3 and 4.5 to 5, but those just below a power of two go
// towards it: 1.5 to 1, 7.5 to 7, 15.5 to 15.
INSTANTIATE_TEST_SUITE_P(
    Listed, D2iTest,
    ::testing::Values(
        RoundCase{0.49, 0}, RoundCase{0.5, 1}, RoundCase{-0.5, 0}, RoundCase{-0.51, -1},
        RoundCase{1.49, 1}, RoundCase{1.5, 1}, RoundCase{2.5, 3}, RoundCase{3.5, 3},
        RoundCase{4.5, 5}, RoundCase{7.5, 7}, RoundCase{8.5, 9}, RoundCase{-1.5, -1},
        RoundCase{-2.5, -3}, RoundCase{-3.5, -3}, RoundCase{1073741824.5, 1073741825},
        RoundCase{2147483647.5, 2147483647}, RoundCase{3e9, 2147483647},
        RoundCase{-3e9, -2147483647}, RoundCase{kInf, 2147483647}, RoundCase{-kInf, -2147483647},
        RoundCase{std::numeric_limits<double>::quiet_NaN(), -1}, RoundCase{0.0, 0},
        RoundCase{-150.0, -150}, RoundCase{15.5, 15}, RoundCase{16.5, 17}, RoundCase{-0.0, 0}));

} // namespace
