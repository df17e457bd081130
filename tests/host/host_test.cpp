// The host itself: loading errors, how it reads what a model returns, and
// the lines and levels its tools drive models with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "common/prbs.h"
#include "host/ami_host.h"
#include "host/channel.h"

namespace {

TEST(HostLoadTest, MissingLibraryAndMissingSymbolAreNamed) {
    try {
        ami_host::ModelLibrary lib("/nonexistent/model_64.so");
        FAIL() << "loaded a missing library";
    } catch (const ami_host::LoadError &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/model_64.so: cannot load"),
                  std::string::npos)
            << e.what();
    }
    try {
        ami_host::ModelLibrary lib("libm.so.6");
        FAIL() << "a library without AMI functions was accepted";
    } catch (const ami_host::LoadError &e) {
        EXPECT_NE(std::string(e.what()).find("libm.so.6: missing symbol AMI_Init"),
                  std::string::npos)
            << e.what();
    }
}

TEST(HostRunTest, ReadsResultsAndSeesOverruns) {
    const ami_host::ModelLibrary lib(AMI_FAKE_MODEL);
    ami_host::ModelInstance instance(lib);
    std::vector<double> impulse = {1, 2, 3};
    const ami_host::InitResult init = instance.init(impulse, 3, 0, 1e-12, 4e-12, nullptr);
    EXPECT_EQ(init.parameters_out, "(fake)");
    EXPECT_EQ(init.message, "fake message\n");
    EXPECT_EQ(impulse, (std::vector<double>{2, 4, 6}));

    // One sample per bit: the model's times fit the slots and end in -1.
    std::vector<double> wave = {1, 2, 3, 4};
    ami_host::GetWaveResult fits = instance.get_wave(wave.data(), 4, 1.0);
    EXPECT_TRUE(fits.terminated);
    EXPECT_FALSE(fits.overran);
    EXPECT_EQ(fits.clock_times, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(fits.parameters_out, "(fake report)");
    EXPECT_EQ(wave, (std::vector<double>{-1, -2, -3, -4}));

    // Four samples per bit: 2 slots plus spare; the model writes 5 entries.
    ami_host::GetWaveResult over = instance.get_wave(wave.data(), 4, 4.0, 8);
    EXPECT_TRUE(over.overran);
    EXPECT_FALSE(over.terminated);

    std::vector<double> long_wave(10, 1.0);
    const ami_host::WaveRun run = ami_host::run_waveform(instance, long_wave, {3, 1}, 1.0);
    // Blocks 3, 1, 3, 1, then the 2 samples left.
    EXPECT_EQ(run.clock_times, (std::vector<double>{0, 1, 2, 0, 0, 1, 2, 0, 0, 1}));
    EXPECT_EQ(run.reports.size(), 5u);
    EXPECT_TRUE(run.all_terminated);
    EXPECT_EQ(instance.close(), 1);
    EXPECT_EQ(instance.close(), 1); // once only
}

// The clock reader on times worked out by hand, at a bit of 2 s: intervals
// of 0.5 to 1.5 bits taken, gaps filled evenly, the rest left out, each
// counted once.
TEST(HostClockTest, TakesEdgesAsTheyComeAndFillsGaps) {
    const double nan = std::nan("");
    struct Case {
        const char *label;
        std::vector<std::vector<double>> calls;
        std::vector<double> edges;
        long anomalies, filled, left_out;
    };
    const Case cases[] = {
        {"regular", {{0, 2, 4, 6}}, {0, 2, 4, 6}, 0, 0, 0},
        {"within_half_a_bit", {{0, 2.8, 4, 5.2}}, {0, 2.8, 4, 5.2}, 0, 0, 0},
        {"one_missing", {{0, 2, 6, 8}}, {0, 2, 4, 6, 8}, 1, 1, 0},
        {"one_and_a_half_bits", {{0, 3}}, {0, 1.5, 3}, 1, 1, 0},
        {"four_missing", {{0, 10}}, {0, 2, 4, 6, 8, 10}, 1, 4, 0},
        {"gap_of_3_2_bits", {{0, 6.4}}, {0, 6.4 / 3, 6.4 * 2 / 3, 6.4}, 1, 2, 0},
        {"second_edge_in_a_bit", {{0, 2, 2.5, 4}}, {0, 2, 4}, 1, 0, 1},
        {"just_under_half_a_bit", {{0, 2, 2.9, 4}}, {0, 2, 4}, 1, 0, 1},
        {"going_back", {{0, 2, 1, 4}}, {0, 2, 4}, 1, 0, 1},
        {"not_finite", {{0, 2, nan, 4}}, {0, 2, 4}, 1, 0, 1},
        {"first_not_finite", {{nan, 0, 2}}, {0, 2}, 1, 0, 1},
        {"across_calls", {{0, 2}, {}, {4, 8}}, {0, 2, 4, 6, 8}, 1, 1, 0},
        {"longer_than_the_longest_gap", {{0, 2 * 2000.0}}, {0, 4000}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        ami_host::ClockReader reader(2.0);
        for (const std::vector<double> &call : c.calls)
            reader.take(call);
        const ami_host::ClockReading &r = reader.reading();
        ASSERT_EQ(r.edges.size(), c.edges.size()) << c.label;
        for (size_t i = 0; i < c.edges.size(); ++i)
            EXPECT_NEAR(r.edges[i], c.edges[i], 1e-12) << c.label << " " << i;
        EXPECT_EQ(r.anomalies, c.anomalies) << c.label;
        EXPECT_EQ(r.filled, c.filled) << c.label;
        EXPECT_EQ(r.left_out, c.left_out) << c.label;
    }
}

} // namespace

namespace {

// The stimulus generators: each order repeats with period 2^N - 1 and holds
// 2^(N-1) ones per period; the host's PRBS7 opens as the pattern of the
// response conversions does (seven ones, then 0, 1, 0, 1).
TEST(PrbsTest, PeriodAndBalance) {
    for (const int order : {7, 9, 15}) {
        ami::PrbsGenerator generator(order);
        const long period = (1L << order) - 1;
        std::vector<int> first(static_cast<size_t>(period));
        long ones = 0;
        for (long i = 0; i < period; ++i) {
            first[static_cast<size_t>(i)] = generator.next();
            ones += first[static_cast<size_t>(i)];
        }
        EXPECT_EQ(ones, 1L << (order - 1)) << order;
        for (long i = 0; i < period; ++i)
            ASSERT_EQ(generator.next(), first[static_cast<size_t>(i)]) << order << " " << i;
    }
    const std::vector<int> bits = ami_host::prbs7_bits(254);
    const std::vector<int> opening = {1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1};
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), bits.begin()));
    int ones = 0;
    for (int i = 0; i < 127; ++i) {
        ones += bits[static_cast<size_t>(i)];
        EXPECT_EQ(bits[static_cast<size_t>(i)], bits[static_cast<size_t>(i + 127)]) << i;
    }
    EXPECT_EQ(ones, 64);
}

// N ones in a row happen once per period, where the register holds all
// ones; a shorter repeat than 2^N - 1 would show them again within the
// first five million bits.
TEST(PrbsTest, LongOrdersDoNotRepeatEarly) {
    for (const int order : {23, 31}) {
        ami::PrbsGenerator generator(order);
        int run = 0, full_runs = 0;
        for (long i = 0; i < 5000000; ++i) {
            run = generator.next() ? run + 1 : 0;
            full_runs += run == order;
            ASSERT_LE(run, order) << order;
        }
        EXPECT_EQ(full_runs, 1) << order;
    }
}

// Loss in dB at f of an impulse response (1/s) sampled at 1 ps, by a plain
// DFT of its samples.
double loss_db(const std::vector<double> &h, double f) {
    const double interval = 1e-12;
    std::complex<double> sum = 0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar(1.0, -2 * std::acos(-1.0) * f * static_cast<double>(n) * interval);
    return -20 * std::log10(std::abs(interval * sum));
}

// Each built-in line's loss law, read from its samples. The skin-effect
// line's figures are its closed form, 20 log10(e) tau sqrt(pi f) dB with the
// default tau 6.6e-6 s^0.5 (8.6859 * 6.6e-6 * 125331 = 7.1849 at 5 GHz,
// * 221557 = 12.7012 at 15.625 GHz); 16 ns of it leave a tail whose share
// at these frequencies is below 0.001 dB. The four-pole line is set by its
// loss at the Nyquist frequency.
TEST(HostChannelTest, EachLineFollowsItsLossLaw) {
    const double interval = 1e-12;
    const std::vector<double> skin = ami_host::skin_effect_channel(interval, 16384);
    const struct {
        const char *name;
        std::vector<double> impulse;
        double f, expected_db;
    } cases[] = {
        {"skin effect at 5 GHz", skin, 5e9, 7.1849},
        {"skin effect at 15.625 GHz", skin, 15.625e9, 12.7012},
        {"four poles, 12 dB at 5 GHz", ami_host::four_pole_channel(12, 5e9, interval, 1024), 5e9,
         12},
        {"four poles, 16 dB at 5 GHz", ami_host::four_pole_channel(16, 5e9, interval, 1024), 5e9,
         16},
        {"four poles, 6 dB at 2.5 GHz", ami_host::four_pole_channel(6, 2.5e9, interval, 1024),
         2.5e9, 6},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(loss_db(c.impulse, c.f), c.expected_db, 0.005) << c.name;
}

// The stimulus swings 1 V: a one at +0.5 V, a zero at -0.5 V.
TEST(HostChannelTest, NrzWaveHoldsEachBitAtItsLevel) {
    EXPECT_EQ(ami_host::nrz_wave({1, 0, 0, 1}, 2),
              (std::vector<double>{0.5, 0.5, -0.5, -0.5, -0.5, -0.5, 0.5, 0.5}));
    EXPECT_EQ(ami_host::nrz_wave({1, 0}, 0), std::vector<double>{});
}

} // namespace
