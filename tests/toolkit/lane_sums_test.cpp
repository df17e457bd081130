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

TEST(LaneAxpy, EachOutputIsOneMultiplyAndOneAdd) {
    for (const long count : {1L, 3L, 7L, 257L, 1023L}) {
        const std::vector<double> x = random_values(static_cast<size_t>(count), 3);
        std::vector<double> y = random_values(static_cast<size_t>(count) + 1, 5);
        const std::vector<double> before = y;
        const double a = -0.3717;
        ami::lane_axpy(a, x.data(), count, y.data());
        for (long i = 0; i < count; ++i) {
            const size_t k = static_cast<size_t>(i);
            ASSERT_TRUE(same_bits(y[k], before[k] + a * x[k])) << "count " << count << " at " << i;
        }
        EXPECT_TRUE(same_bits(y[static_cast<size_t>(count)], before[static_cast<size_t>(count)]));
    }
}

} // namespace
