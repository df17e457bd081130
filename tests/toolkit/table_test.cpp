// The transfer table: interpolation, brackets, ends, its assertions, and
// the receiver's guessed lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "tests/assertion_text.h"
#include "tests/data/reference_vectors.inc"
#include "toolkit/Orvane_AMI_Model.h"
#include "toolkit/table_lookup.h"

namespace {

using Vec = std::vector<double>;

struct TableCase {
    Vec x, y;
    double in, out;
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.in; }

class ApplyTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(ApplyTableTest, Maps) {
    const TableCase &c = GetParam();
    Table t = SetTable(static_cast<int>(c.x.size()), c.x.data(), c.y.data());
    double out = -99;
    ApplyTable(&c.in, 1, t, &out);
    EXPECT_DOUBLE_EQ(out, c.out);
    DeleteTable(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTableTest,
    ::testing::Values(TableCase{{0, 1}, {0, 10}, 0.25, 2.5}, TableCase{{0, 1}, {0, 10}, -1, 0},
                      TableCase{{0, 1}, {0, 10}, 0, 0}, TableCase{{0, 1}, {0, 10}, 1, 10},
                      TableCase{{0, 1}, {0, 10}, 2, 10}, TableCase{{0, 1, 2}, {0, 10, 0}, 1, 10},
                      TableCase{{0, 1, 2}, {0, 10, 0}, 1.5, 5},
                      TableCase{{0, 1, 2}, {0, 10, 0}, 3, 0},
                      TableCase{{-1, 0, 2, 3}, {4, 0, 2, -1}, 2.5, 0.5}));

TEST(ApplyTableTest, NaNGivesNaNAndInPlaceMatches) {
    const Vec x = {0, 1, 2}, y = {0, 10, 0};
    Table t = SetTable(3, x.data(), y.data());
    Vec in = {std::nan(""), -5, 0.3, 1.7, 9};
    Vec out(in.size());
    ApplyTable(in.data(), 5, t, out.data());
    EXPECT_TRUE(std::isnan(out[0]));
    ApplyTable(in.data(), 5, t, in.data());
    for (size_t i = 1; i < in.size(); ++i)
        EXPECT_EQ(in[i], out[i]);
    DeleteTable(t);
}

TEST(SetTableDeathTest, RejectsBadPoints) {
    const Vec x = {0, 1, 1}, y = {0, 1, 2};
    const std::string count =
        assertion_pattern("Orvane_AMI_Model", "SetTable", "npts > 1 && npts < 0xffffff");
    EXPECT_DEATH(SetTable(1, x.data(), y.data()), count);
    EXPECT_DEATH(SetTable(16777215, x.data(), y.data()), count);
    const std::string order =
        assertion_pattern("Orvane_AMI_Model", "SetTable", "x[indx] > x[indx-1]");
    EXPECT_DEATH(SetTable(3, x.data(), y.data()), order);
    const Vec down = {1, 0};
    EXPECT_DEATH(SetTable(2, down.data(), y.data()), order);
}

#if defined(__LP64__)
// Through a linear table, the pattern-based application equals the pattern
// conversions alone, scaled by the table's slope.
TEST(TablePRBSTest, LinearTableScalesTheResponse) {
    const int spb = 4, n = 600;
    const double dt = 1e-12;
    Vec h(n);
    for (int i = 0; i < n; ++i)
        h[static_cast<size_t>(i)] = 1e11 * std::exp(-std::pow((i - 60) / 6.0, 2));
    const Vec x = {-10, 10}, y = {-20, 20};
    Table t = SetTable(2, x.data(), y.data());
    Vec pattern(127 * spb), plain(n), through(n);
    I2PRBS(pattern.data(), h.data(), n, spb, dt);
    PRBS2I(plain.data(), pattern.data(), n, spb, dt);
    ApplyTablePRBS(h.data(), n, spb, through.data(), dt, t);
    double scale = 0;
    for (double v : plain)
        scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(through[static_cast<size_t>(i)], 2 * plain[static_cast<size_t>(i)],
                    1e-12 * scale);

    Vec pulse(n), pulse_pattern(127 * spb), pulse_plain(n), pulse_through(n);
    I2P(pulse.data(), h.data(), n, spb, dt);
    P2PRBS(pulse_pattern.data(), pulse.data(), n, spb, dt);
    PRBS2P(pulse_plain.data(), pulse_pattern.data(), n, spb, dt);
    PulseTablePRBS(pulse.data(), n, spb, pulse_through.data(), dt, t);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(pulse_through[static_cast<size_t>(i)], 2 * pulse_plain[static_cast<size_t>(i)],
                    1e-12);
    DeleteTable(t);
}
#endif

} // namespace

namespace {

// At an interior knot x[k] the bracket is [k-1, k]; the interpolation is
// ((v - x[lo]) y[hi] + (x[hi] - v) y[lo]) / (x[hi] - x[lo]) in that order.
// Both fix the last bit, so the reference (the transmitter's pre-tap row of
// "Process" 0, from tools/make_reference_vectors.py) must match exactly.
TEST(TableTest, KnotsAndBetweenMatchTheReferenceExactly) {
    const double x[8] = {0, 5, 10, 15, 20, 25, 30, 31};
    const double y[8] = {-0.015, -0.05, -0.08, -0.1, -0.15, -0.19, -0.215, -0.216};
    Table t = SetTable(8, x, y);
    const size_t n = std::size(kTableProbes);
    std::vector<double> out(n);
    ApplyTable(kTableProbes, static_cast<int>(n), t, out.data());
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(out[i], kTableAtProbes[i]) << "at " << kTableProbes[i];
    DeleteTable(t);
}

} // namespace

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The receiver's lookups guess the bracket from the mean spacing and walk
// from there, one value or two SSE2 lanes at a time: each must give the
// bisection's value bit for bit, on evenly and unevenly spaced tables, at
// and next to every knot, outside, and on NaN and infinities, whatever the
// other lane holds.
TEST(TableGuessTest, GuessedLookupsMatchTheBisection) {
    Vec even_x(68), even_y(68);
    for (int i = 0; i < 68; ++i) {
        even_x[static_cast<size_t>(i)] = std::round((-0.4 + i * 0.8 / 67) * 1e6) / 1e6;
        even_y[static_cast<size_t>(i)] = std::tanh(3 * even_x[static_cast<size_t>(i)]);
    }
    const std::vector<std::pair<Vec, Vec>> tables = {
        {even_x, even_y},
        {{0, 5, 10, 15, 20, 25, 30, 31},
         {-0.015, -0.05, -0.08, -0.1, -0.15, -0.19, -0.215, -0.216}},
        {{-1, 0.001, 0.002, 0.003, 3}, {4, 0, 2, -1, 7}},
        {{0, 1}, {0, 10}}};
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const auto &[x, y] : tables) {
        Table t = SetTable(static_cast<int>(x.size()), x.data(), y.data());
        const ami::TableGuess guess(t);
        Vec probes = {std::nan(""), kInf, -kInf, x.front() - 1, x.back() + 1};
        for (size_t k = 0; k < x.size(); ++k) {
            probes.push_back(x[k]);
            probes.push_back(std::nextafter(x[k], -kInf));
            probes.push_back(std::nextafter(x[k], kInf));
            if (k + 1 < x.size())
                probes.push_back(0.5 * (x[k] + x[k + 1]));
        }
        Vec expected(probes.size());
        ApplyTable(probes.data(), static_cast<int>(probes.size()), t, expected.data());
        for (size_t i = 0; i < probes.size(); ++i) {
            EXPECT_TRUE(same_bits(ami::table_value_guessed(probes[i], t, guess), expected[i]))
                << "at " << probes[i];
            for (size_t j = 0; j < probes.size(); ++j) {
                double lanes[2];
                _mm_storeu_pd(
                    lanes, ami::table_values_guessed(_mm_set_pd(probes[j], probes[i]), t, guess));
                ASSERT_TRUE(same_bits(lanes[0], expected[i]) && same_bits(lanes[1], expected[j]))
                    << "at " << probes[i] << " beside " << probes[j];
            }
        }
        DeleteTable(t);
    }
}

} // namespace
