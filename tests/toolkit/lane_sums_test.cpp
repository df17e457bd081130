// The lane kernels against the plain loops they stand for, bit for bit, over
// lengths chosen for odd tails and strides either way.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "toolkit/lane_sums.h"

namespace {

std::vector<double> random_values(size_t n, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v)
        x = u(engine) * (1 + 1e3 * u(engine) * u(engine)); // spread the exponents
    return v;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Shape {
    long count;
    int terms;
    long stride;
};

class LaneSums : public ::testing::TestWithParam<Shape> {};

TEST_P(LaneSums, EachOutputAddsItsTermsInOrder) {
    const Shape s = GetParam();
    const long span = (s.terms - 1) * (s.stride < 0 ? -s.stride : s.stride);
    const std::vector<double> x = random_values(static_cast<size_t>(s.count + span), 7);
    const std::vector<double> w = random_values(static_cast<size_t>(s.terms), 11);
    // Negative strides read backwards from the end of the span.
    const double *base = x.data() + (s.stride < 0 ? span : 0);
    for (const bool weighted : {true, false}) {
        std::vector<double> out(static_cast<size_t>(s.count) + 1, -7.0);
        ami::lane_sums(weighted ? w.data() : nullptr, s.terms, s.stride, base, s.count, out.data());
        for (long i = 0; i < s.count; ++i) {
            double plain = 0.0;
            for (int k = 0; k < s.terms; ++k) {
                const double term = base[i + k * s.stride];
                plain = weighted ? plain + w[static_cast<size_t>(k)] * term : plain + term;
            }
            ASSERT_TRUE(same_bits(out[static_cast<size_t>(i)], plain))
                << "output " << i << (weighted ? " weighted" : " unweighted");
        }
        EXPECT_EQ(out[static_cast<size_t>(s.count)], -7.0) << "written past count";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LaneSums,
                         ::testing::Values(Shape{1, 1, 1}, Shape{3, 2, 1}, Shape{7, 17, 32},
                                           Shape{257, 543, 1}, Shape{1023, 17, -32},
                                           Shape{131, 5, -1}, Shape{4, 543, 7}));

struct FoldShape {
    int bits;
    int spb;
    long n;
};

void PrintTo(const FoldShape &f, std::ostream *os) {
    *os << f.bits << " bits of " << f.spb << ", " << f.n << " samples";
}

class LaneFold : public ::testing::TestWithParam<FoldShape> {};

// Against the plain loop: weight by weight, sample by sample, each added
// where it lands in the period. Weights with spread exponents, so that a
// term out of its place changes the bits.
TEST_P(LaneFold, EachOutputAddsItsTermsInOrder) {
    const FoldShape f = GetParam();
    const long period = static_cast<long>(f.bits) * f.spb;
    const std::vector<double> x = random_values(static_cast<size_t>(f.n), 13);
    const std::vector<double> w = random_values(static_cast<size_t>(f.bits), 17);
    std::vector<double> plain(static_cast<size_t>(period), 0.0);
    for (int k = 0; k < f.bits; ++k)
        for (long j = 0; j < f.n; ++j) {
            double &o = plain[static_cast<size_t>((j + static_cast<long>(k) * f.spb) % period)];
            o = o + w[static_cast<size_t>(k)] * x[static_cast<size_t>(j)];
        }
    for (const ami::Lanes lanes : {ami::Lanes::kWidest, ami::Lanes::kSse2}) {
        const char *unit = lanes == ami::Lanes::kSse2 ? " (SSE2)" : "";
        std::vector<double> out(static_cast<size_t>(period) + 1, -7.0);
        ami::lane_fold(w.data(), f.bits, f.spb, x.data(), f.n, out.data(), lanes);
        for (long i = 0; i < period; ++i)
            ASSERT_TRUE(same_bits(out[static_cast<size_t>(i)], plain[static_cast<size_t>(i)]))
                << "output " << i << unit;
        EXPECT_EQ(out[static_cast<size_t>(period)], -7.0) << "written past the period" << unit;
    }
}

// Samples per bit below, at and off the lane widths; responses shorter than
// a bit, than a period, a period exactly, a few samples past whole periods
// (some lanes of a group with one row more) and past 256 rows (the segment);
// the pattern's own 127 bits, and bit counts that leave 1 to 5 outputs of a
// visit after its tiles of six.
INSTANTIATE_TEST_SUITE_P(Shapes, LaneFold,
                         ::testing::Values(FoldShape{127, 1, 300}, FoldShape{127, 3, 2},
                                           FoldShape{127, 4, 127 * 4}, FoldShape{127, 5, 1000},
                                           FoldShape{127, 32, 127 * 32 * 3 + 5},
                                           FoldShape{127, 6, 127 * 6 - 3}, FoldShape{7, 9, 4000},
                                           FoldShape{13, 2, 13 * 2 * 300 + 1},
                                           FoldShape{5, 7, 5 * 7 * 257 + 6}, FoldShape{1, 4, 9},
                                           FoldShape{11, 8, 5}));

} // namespace
