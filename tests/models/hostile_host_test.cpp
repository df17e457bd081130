// Both models against a hostile host: times, lengths, parameter strings and
// block sizes that make no sense, with guard values around every array. No
// crash, no hang, nothing written outside the arrays, a finite output, and
// a message where AMI_Init has one to give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/ami_host.h"

namespace {

using Vec = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A finite value that the test's own inputs do not contain; the guards are compared exactly, so
// one changed element is enough to fail.
constexpr double kGuard = 4242.0;
constexpr size_t kGuards = 16;

// The defaults describe a sensible host, 100 ps / 3.125 ps = 32 samples per bit, so a case needs
// to set only what it distorts. While null_params is true, params is ignored and the model gets a
// null pointer.
struct HostCase {
    const char *label;
    double sample_interval = 3.125e-12;
    double bit_time = 100e-12;
    long row = 2048;
    std::string params = "";
    bool null_params = true;
    long wave = 4096;
    bool expect_warning = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label, which keeps
// parameter strings of many megabytes out of the test output.
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.label; }

struct Model {
    const char *name;
    const char *library;
};

void PrintTo(const Model &m, std::ostream *os) { *os << m.name; }

class HostileHost : public ::testing::TestWithParam<std::tuple<Model, HostCase>> {};

// One instance goes through init, four blocks and close, so each block meets the state left by the
// bad arguments and by the blocks before it.
TEST_P(HostileHost, StaysInsideItsArrays) {
    const Model &model = std::get<0>(GetParam());
    const HostCase &c = std::get<1>(GetParam());
    const ami_host::ModelLibrary library(model.library);
    ami_host::ModelInstance instance(library);
    // A row of zero or less leaves an array of guards alone, while init still receives c.row
    // unchanged.
    const size_t row = static_cast<size_t>(c.row > 0 ? c.row : 0);
    Vec impulse(row + kGuards, kGuard);
    // The response falls by a factor e every 40 samples, from 1e10 at the start.
    for (size_t i = 0; i < row; ++i)
        impulse[i] = 1e10 * std::exp(-static_cast<double>(i) / 40.0);
    const ami_host::InitResult r = instance.init(impulse, c.row, 0, c.sample_interval, c.bit_time,
                                                 c.null_params ? nullptr : c.params.c_str());
    EXPECT_EQ(r.status, 1);
    for (size_t g = row; g < impulse.size(); ++g)
        ASSERT_EQ(impulse[g], kGuard) << "written past the impulse response";
    for (size_t i = 0; i < row; ++i)
        ASSERT_TRUE(std::isfinite(impulse[i])) << i;
    // A message is required in every case, but its warning text is checked only where one is
    // expected; a case without expect_warning does not assert that there is none.
    ASSERT_TRUE(r.has_message);
    if (c.expect_warning) {
        EXPECT_NE(r.message.find("**Warning** "), std::string::npos) << r.message;
    }

    // Blocks as long as asked, clock_times as large as the standard asks
    // (one per bit of the block, plus one), guards after both.
    const double ratio = c.bit_time / c.sample_interval;
    // Ratios that are NaN, infinite, below 1 or at least 1e7 become 1. Both comparisons are false
    // for NaN, so 0 / 0 in times_zero ends here too, and so does huge_ratio with 0.5 / 1e-15 =
    // 5e14. Two negative times still give 32.
    const double host_spb = ratio >= 1 && ratio < 1e7 ? ratio : 1;
    // After the case's own length come an empty block, a single sample and 333 samples, which is
    // no whole number of 32-sample bits. With n = 0 the array is guards only, so any write shows.
    for (const long n : {c.wave, 0L, 1L, 333L}) {
        Vec wave(static_cast<size_t>(n) + kGuards, kGuard);
        // The level changes every 37 samples, starting at -0.25, so its edges drift against a
        // 32-sample bit.
        for (long i = 0; i < n; ++i)
            wave[static_cast<size_t>(i)] = (i / 37) % 2 ? 0.25 : -0.25;
        const ami_host::GetWaveResult block = instance.get_wave(wave.data(), n, host_spb);
        EXPECT_EQ(block.status, 1);
        EXPECT_FALSE(block.overran) << "clock_times written past its room";
        for (size_t g = static_cast<size_t>(n); g < wave.size(); ++g)
            ASSERT_EQ(wave[g], kGuard) << "written past the waveform";
        for (long i = 0; i < n; ++i)
            ASSERT_TRUE(std::isfinite(wave[static_cast<size_t>(i)])) << i;
    }
    EXPECT_EQ(instance.close(), 1);
}

HostCase timing(const char *label, double T, double b) {
    HostCase c{label};
    c.sample_interval = T;
    c.bit_time = b;
    c.expect_warning = true;
    return c;
}

// These ratios are accepted without a required warning. With 2.4 samples per bit rounded to 2, a
// block of 4096 samples has about 1706 bits but 2048 edges, which tests the room in clock_times.
HostCase usable(const char *label, double T, double b) {
    HostCase c = timing(label, T, b);
    c.expect_warning = false;
    return c;
}

HostCase rows(const char *label, long row, bool warning) {
    HostCase c{label};
    c.row = row;
    c.expect_warning = warning;
    return c;
}

// Clearing null_params makes even an empty text reach the model as a valid pointer, which is a
// different input from null.
HostCase params(const char *label, std::string text, bool warning) {
    HostCase c{label};
    c.params = std::move(text);
    c.null_params = false;
    c.expect_warning = warning;
    return c;
}

std::vector<HostCase> cases() {
    std::vector<HostCase> all = {
        timing("times_zero", 0, 0),
        timing("interval_negative", -3.125e-12, 100e-12),
        timing("bit_time_negative", 3.125e-12, -100e-12),
        timing("both_negative", -3.125e-12, -100e-12),
        timing("interval_nan", kNaN, 100e-12),
        timing("bit_time_infinite", 3.125e-12, kInf),
        // Positive, finite and below a second: taken, 32 samples per bit.
        [] {
            HostCase c = timing("both_tiny", 1e-300, 3.2e-299);
            c.expect_warning = false;
            return c;
        }(),
        timing("both_huge", 1e300, 3.2e301),
        timing("tiny_ratio", 1e-12, 1e-15),
        // Bit times of no whole number of samples: rounded, the samples per
        // bit give more edges than the block has bits.
        usable("ratio_1_5", 1e-12, 1.5e-12),
        usable("ratio_2_4", 1e-12, 2.4e-12),
        usable("ratio_2_5", 1e-12, 2.5e-12),
        usable("ratio_3_3", 1e-12, 3.3e-12),
        usable("ratio_8_5", 1e-12, 8.5e-12),
        timing("huge_ratio", 1e-15, 0.5),
        rows("row_zero", 0, true),
        rows("row_one", 1, false),
        rows("row_five", 5, false),
        rows("below_a_pattern_period", 3000, false),
        params("empty_string", "", false),
        params("empty_root", "()", true),
        params("other_root", "(Other_Model (x 1) (y (z 2)))", false),
        params("nested_100000", std::string(100000, '('), true),
        params("close_16_megabytes", std::string(16 << 20, ')'), true),
    };
    // None of the helpers sets the block length, so this case is built by hand. Its first block
    // takes 80 MB of doubles and holds 312500 bits.
    HostCase huge{"ten_million_samples"};
    huge.wave = 10000000;
    all.push_back(huge);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Arguments, HostileHost,
                         ::testing::Combine(::testing::Values(Model{"tx", AMI_TX_LIBRARY},
                                                              Model{"rx", AMI_RX_LIBRARY}),
                                            ::testing::ValuesIn(cases())),
                         [](const ::testing::TestParamInfo<std::tuple<Model, HostCase>> &param) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so labels have to keep to that; an example is
                             // tx_times_zero.
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).label;
                         });

} // namespace
