// The receiver's AMI_Init through our host: samples per bit, the setting
// search, the tap and offset codes, the starting clock phase, the columns it
// shapes, and what bad host arguments get.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/models/rx_support.h"
// clang-format off
#include "tests/models/rx_reference.h"
// clang-format on
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using namespace rx_test;

const char kAllFixed[] = "(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")) (coeff (VGA_mode \"fixed\") "
                         "(mode \"fixed\")))";

TEST(RxInitTest, SamplesPerBitRoundHalvesDown) {
    for (const auto &[ratio, spb] :
         {std::pair{32.5, 32}, std::pair{32.5000001, 33}, std::pair{8.0, 8}, std::pair{0.51, 1}}) {
        const RxStarted s = start(kAllFixed, lossy_channel(16), 0, 1e-12, ratio * 1e-12);
        EXPECT_EQ(s.model()->cdr.spb, spb) << ratio;
        EXPECT_EQ(s.model()->dfe.spb, spb) << ratio;
    }
}

// "fixed" uses the given setting; "auto" and "adapt" report the searched one
// whatever was given, and only "auto" starts the loop from it.
TEST(RxInitTest, SettingSearch) {
    const RxStarted fixed = start("(Pyx_Tessaron_Rx (coeff (VGA_mode \"fixed\") (0 3)))");
    EXPECT_EQ(value_of(fixed.init.parameters_out, "0"), "3");
    EXPECT_EQ(fixed.model()->codes[0], 3);

    const RxStarted low = start("(Pyx_Tessaron_Rx (coeff (0 0)))");
    const RxStarted high = start("(Pyx_Tessaron_Rx (coeff (0 15)))");
    const std::string searched = value_of(low.init.parameters_out, "0");
    EXPECT_EQ(value_of(high.init.parameters_out, "0"), searched);
    EXPECT_EQ(low.model()->codes[0], std::stoi(searched));
    EXPECT_EQ(low.model()->dfe.taps[0], std::stoi(searched));

    const RxStarted adapt = start("(Pyx_Tessaron_Rx (coeff (VGA_mode \"adapt\") (0 15)))");
    EXPECT_EQ(value_of(adapt.init.parameters_out, "0"), searched);
    EXPECT_EQ(adapt.model()->codes[0], 15);
    EXPECT_EQ(adapt.model()->dfe.taps[0], 15.0);

    // The search aims the sampled main cursor at Vref + 0.02: a weaker
    // signal needs a setting of more gain.
    Vec weak = lossy_channel(16);
    for (double &v : weak)
        v *= 0.25;
    const RxStarted weaker = start(nullptr, weak);
    EXPECT_GT(std::stoi(value_of(weaker.init.parameters_out, "0")), std::stoi(searched));
}

// A strongly negative pulse with the largest offset and target keeps every
// setting at a distance of at least 1.0: setting 0 is chosen.
TEST(RxInitTest, NoSettingNearTheTargetChoosesZero) {
    Vec h = lossy_channel(16);
    for (double &v : h)
        v *= -50;
    const RxStarted s = start("(Pyx_Tessaron_Rx (preamp (offset 0.1)) (coeff (0 9) (Vref 0.5) "
                              "(Mju 0.1) (offset_cancel 1)))",
                              h);
    EXPECT_EQ(s.init.message, "**Info** Configured 5 items through parameter string.\n");
    EXPECT_EQ(value_of(s.init.parameters_out, "0"), "0");
}

// The tap codes: computed from the response in "auto", the given ones in the
// other modes; a response too small for one code step gives none.
TEST(RxInitTest, TapCodes) {
    const RxStarted automatic = start("(Pyx_Tessaron_Rx (coeff (VGA_mode \"fixed\") (0 0)))");
    const RxModel *rx = automatic.model();
    EXPECT_LT(rx->codes[1], 0) << "the first post-cursor of a lossy line is cancelled";
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(rx->dfe.taps[k], rx->codes[k]);
        EXPECT_EQ(value_of(automatic.init.parameters_out, std::to_string(k)),
                  std::to_string(-rx->codes[k]));
    }
    Vec tiny = lossy_channel(16);
    for (double &v : tiny)
        v *= 1e-4;
    const RxStarted none = start("(Pyx_Tessaron_Rx (coeff (VGA_mode \"fixed\")))", tiny);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(none.model()->codes[k], 0) << k;
        EXPECT_EQ(value_of(none.init.parameters_out, std::to_string(k)), "0") << k;
    }
    // "adapt" hands the given codes to the loop, as codes and accumulators.
    const RxStarted adapt = start("(Pyx_Tessaron_Rx (coeff (mode \"adapt\") (1 4) (2 -2)))");
    EXPECT_EQ(adapt.model()->codes[1], -4);
    EXPECT_EQ(adapt.model()->dfe.taps[1], -4.0);
    EXPECT_EQ(adapt.model()->codes[2], 2);
    EXPECT_EQ(adapt.model()->dfe.taps[2], 2.0);
    EXPECT_EQ(value_of(adapt.init.parameters_out, "1"), "4");
}

TEST(RxInitTest, FixedClockPhase) {
    const RxStarted s = start(kAllFixed);
    const CDR &cdr = s.model()->cdr;
    EXPECT_EQ(*cdr.data_countdown, 18.75);
    EXPECT_EQ(*cdr.edge_countdown, 2.75);
    EXPECT_EQ(*cdr.clock_phase, 18.75 * kSampleInterval);
    for (int k = 0; k < cdr.nhist; ++k)
        EXPECT_EQ(cdr.history[k], 0.0);
}

// The clock starts half a bit before the response's peak; a peak in the last
// half bit wraps, and the edge countdown then stays at -1 or above, so that
// no clock time is negative.
TEST(RxInitTest, StartingPhaseNeverGivesANegativeClockTime) {
    for (long peak = kRow - 40; peak < kRow; peak += 3) {
        Vec h(kRow, 0.0);
        h[static_cast<size_t>(peak)] = 1e12;
        RxStarted s = start("(Pyx_Tessaron_Rx (coeff (VGA_mode \"fixed\") (mode \"fixed\")))", h);
        const CDR &cdr = s.model()->cdr;
        EXPECT_GE(*cdr.edge_countdown, -1.0) << peak;
        EXPECT_LT(*cdr.edge_countdown, kSpb - 1.0) << peak;
        EXPECT_GE(*cdr.data_countdown, 0.0) << peak;
        Vec wave(kSpb * 4, 0.0);
        const auto block = s.instance->get_wave(wave.data(), static_cast<long>(wave.size()), kSpb);
        ASSERT_TRUE(block.terminated);
        ASSERT_FALSE(block.clock_times.empty());
        EXPECT_GE(block.clock_times[0], 0.0) << peak;
    }
}

// Crosstalk columns get the peaking filter at the setting in force and
// nothing else; the through channel's feedback impulses never reach them,
// even when the peak lies at the very end of column 0.
TEST(RxInitTest, CrosstalkColumnsAreOnlyFiltered) {
    for (const long peak : {1000L, kRow - 20, kRow - 1}) {
        Vec m(2 * kRow, 0.0);
        m[static_cast<size_t>(peak)] = 2e11;
        for (long i = kRow; i < 2 * kRow; ++i)
            m[static_cast<size_t>(i)] = 1e9 * std::sin(0.01 * static_cast<double>(i));
        const Vec original = m;
        const RxStarted s = start("(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\") (phase_out 255)) "
                                  "(coeff (1 31) (2 15) (3 7) (4 3) (mode \"fixed\")))",
                                  m, 1);
        const RxModel *rx = s.model();
        Vec expected(original.begin() + kRow, original.end());
        ApplyPeakingFilter(expected.data(), kRow, rx->ctle, rx->codes[0], 1, expected.data());
        for (long i = 0; i < kRow; ++i)
            ASSERT_EQ(s.impulse[static_cast<size_t>(kRow + i)], expected[static_cast<size_t>(i)])
                << "peak " << peak << " sample " << i;
    }
}

// Host arguments the receiver cannot use: no crash, a warning saying what was
// wrong, a result of 1 with an output string, and AMI_GetWave still safe.
struct HostCase {
    const char *label;
    long row;
    double interval, bit_time;
    bool null_matrix;
    const char *warning; // nullptr: no warning expected
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.label; }

class RxHostArguments : public ::testing::TestWithParam<HostCase> {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_P(RxHostArguments, WarnAndStayUsable) {
    const HostCase &c = GetParam();
    ami_host::ModelInstance instance(library());
    Vec m = c.null_matrix ? Vec{} : lossy_channel(16, c.row > 0 ? c.row : 4);
    const Vec original = m;
    const auto r = instance.init(m, c.row, 0, c.interval, c.bit_time, nullptr);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.has_parameters_out);
    EXPECT_EQ(r.parameters_out.rfind("(Pyx_Tessaron_Rx(preamp", 0), 0u);
    if (c.warning == nullptr) {
        EXPECT_EQ(r.message.find("**Warning**"), std::string::npos) << r.message;
    } else {
        EXPECT_NE(r.message.find(std::string("**Warning** ") + c.warning), std::string::npos)
            << r.message;
        EXPECT_EQ(r.message.substr(r.message.size() - 2), "\n\n");
    }
    for (double v : m)
        ASSERT_TRUE(std::isfinite(v));
    Vec wave(333, 0.3);
    const auto block = instance.get_wave(wave.data(), 333, 1);
    EXPECT_TRUE(block.terminated);
    EXPECT_FALSE(block.overran);
    for (double v : wave)
        ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RxHostArguments,
    ::testing::Values(
        HostCase{"row_zero", 0, 1e-12, 32e-12, false, "No impulse response to process"},
        HostCase{"row_negative", -3, 1e-12, 32e-12, false, "No impulse response to process"},
        HostCase{"null_matrix", 4096, 1e-12, 32e-12, true, "No impulse response to process"},
        HostCase{"row_one", 1, 1e-12, 32e-12, false, "The impulse response of 1 samples"},
        HostCase{"row_five", 5, 1e-12, 1e-12, false, "The impulse response of 5 samples"},
        HostCase{"below_16_bits", 500, 1e-12, 32e-12, false,
                 "The impulse response of 500 samples is shorter than 16 bits"},
        HostCase{"exactly_16_bits", 512, 1e-12, 32e-12, false, nullptr},
        HostCase{"below_one_pattern_period", 2000, 1e-12, 32e-12, false, nullptr},
        HostCase{"bit_time_zero", 4096, 1e-12, 0, false, "No usable samples per bit"},
        HostCase{"bit_time_nan", 4096, 1e-12, kNaN, false, "No usable samples per bit"},
        HostCase{"interval_infinite", 4096, kInf, 32e-12, false, "No usable samples per bit"},
        HostCase{"both_negative", 4096, -1e-12, -32e-12, false, "No usable samples per bit"},
        HostCase{"both_huge", 4096, 1e300, 3.2e301, false, "No usable samples per bit"},
        HostCase{"half_a_sample_per_bit", 4096, 1e-12, 0.5e-12, false,
                 "No usable samples per bit"}),
    [](const ::testing::TestParamInfo<HostCase> &param) { return param.param.label; });

// Without a usable bit the receiver is transparent: impulse and waveform
// pass through, and the clock reports nothing.
TEST(RxInitTest, NoUsableBitPassesThrough) {
    ami_host::ModelInstance instance(library());
    Vec m = lossy_channel(16);
    const Vec original = m;
    instance.init(m, kRow, 0, 1e-12, 0.4e-12, nullptr);
    EXPECT_EQ(m, original);
    Vec wave(100, 0.25);
    const auto block = instance.get_wave(wave.data(), 100, 1);
    EXPECT_EQ(wave, Vec(100, 0.25));
    EXPECT_TRUE(block.clock_times.empty());
}

TEST(RxInitTest, NullHandleAndCloseRightAfterInit) {
    char *out = nullptr, *msg = nullptr;
    Vec h = lossy_channel(16);
    EXPECT_EQ(library().init()(h.data(), kRow, 0, kSampleInterval, kBitTime, nullptr, &out, nullptr,
                               &msg),
              1);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg).rfind("**Error** AMI_memory_handle is null", 0), 0u);
    EXPECT_EQ(library().close()(nullptr), 1);
    RxStarted s = start(nullptr);
    EXPECT_EQ(s.instance->close(), 1);
}

} // namespace

#include <xmmintrin.h>

namespace {

// The control bits of MXCSR; the low six are sticky exception flags that
// any arithmetic, the test's own included, may raise.
unsigned control_bits() { return _mm_getcsr() & ~0x3Fu; }

// The calls flush subnormal numbers inside and restore the host's control
// state on return: a host running with its own settings keeps them.
TEST(RxFloatModeTest, HostControlStateIsRestored) {
    const unsigned host = control_bits();
    RxStarted s = start(nullptr);
    EXPECT_EQ(control_bits(), host);
    Vec wave(500, 0.2);
    s.instance->get_wave(wave.data(), 500, rx_test::kSpb);
    EXPECT_EQ(control_bits(), host);
    s.instance->close();
    EXPECT_EQ(control_bits(), host);
    // A host that rounds towards zero keeps doing so.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x6000u) | 0x6000u);
    const unsigned chopping = control_bits();
    RxStarted other = start(kAllFixed);
    EXPECT_EQ(control_bits(), chopping);
    _mm_setcsr(saved);
    // A response that decays into subnormal numbers comes back flushed.
    Vec tiny(4096, 0.0);
    tiny[100] = 1e-300;
    tiny[101] = 1e-305;
    const RxStarted flushed = start(kAllFixed, tiny);
    for (double v : flushed.impulse)
        EXPECT_TRUE(v == 0.0 || std::fabs(v) >= 2.2250738585072014e-308);
}

// The feedback equalizer's record as the receiver sets it up: six codes
// times Mju, limits of -32 and 31 codes, a step of one code and a gain of
// an eighth of one, at a Mju other than the default.
TEST(RxInitTest, FeedbackRecordLimits) {
    const RxStarted s = start("(Pyx_Tessaron_Rx (coeff (VGA_mode \"fixed\") (mode \"fixed\") "
                              "(Mju 0.003) (0 5) (1 2) (2 -3) (3 1) (4 -1) (5 4)))");
    const DFE &dfe = s.model()->dfe;
    const double m = 0.003;
    EXPECT_EQ(dfe.ntaps, 6);
    EXPECT_EQ(dfe.spb, kSpb);
    EXPECT_EQ(dfe.min_tap, -32 * m);
    EXPECT_EQ(dfe.max_tap, 31 * m);
    EXPECT_EQ(dfe.tap_step, m);
    EXPECT_EQ(dfe.mu, 0.125 * m);
    EXPECT_EQ(dfe.mode, Fixed);
    const double taps[6] = {5 * m, -2 * m, 3 * m, -1 * m, 1 * m, 4 * m};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(dfe.taps[k], taps[k]) << k;
}

// ---- reference vectors ------------------------------------------------------

class RxInitReference : public ::testing::TestWithParam<RxReference> {};

// The searched setting, the codes reported and handed over, the starting
// countdowns and phase, and every shaped column, against values computed
// from the definitions by tools/make_rx_reference_vectors.py. The shaped
// through column passes sums whose order the definitions leave open (the
// pattern conversions), so it is compared within 1e-12 of its peak; the
// crosstalk columns are only filtered and must match exactly.
TEST_P(RxInitReference, MatchesTheDefinitions) {
    const RxReference &r = GetParam();
    const RxStarted s = start_reference(r);
    const char *names[6] = {"0", "1", "2", "3", "4", "5"};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(value_of(s.init.parameters_out, names[k]), std::to_string(r.reported[k]))
            << "reported " << names[k];
        EXPECT_EQ(s.model()->codes[k], r.codes[k]) << "code " << k;
        EXPECT_EQ(s.model()->dfe.taps[k], r.taps[k]) << "accumulator " << k;
    }
    const CDR &cdr = s.model()->cdr;
    EXPECT_EQ(*cdr.data_countdown, r.start[0]);
    EXPECT_EQ(*cdr.edge_countdown, r.start[1]);
    EXPECT_EQ(*cdr.clock_phase, r.start[2]);
    const double *shaped0 = sizeof(void *) == 8 ? r.shaped64 : r.shaped32;
    EXPECT_LE(relative_difference(s.impulse.data(), shaped0, kRxRow), 1e-12);
    for (long c = 1; c <= r.aggressors; ++c)
        for (long i = 0; i < kRxRow; ++i)
            ASSERT_EQ(s.impulse[static_cast<size_t>(c * kRxRow + i)], r.shaped64[c * kRxRow + i])
                << "column " << c << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RxInitReference, ::testing::ValuesIn(kRxReferences),
                         reference_name);

} // namespace
