// The transmitter through our own host, loading the shipped library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/ami_limits.h"
#include "host/ami_host.h"
#include "host/channel.h"
#include "models/tx/Pyx_Tessaron_Tx.h"
#include "models/tx/tx_tables.h"
#include "tests/data/reference_vectors.inc"

namespace {

using Vec = std::vector<double>;
using ami_host::ModelInstance;
using ami_host::ModelLibrary;

// These give 32 samples per bit, and a row of 512 samples covers 16 bits.
constexpr double kSampleInterval = 1e-12;
constexpr double kBitTime = 32e-12;
constexpr long kRow = 512;

// The parameter string returned when each value is at its default. It is also what the model must
// report after replacing invalid values.
const char kDefaultsOut[] =
    "(Pyx_Tessaron_Tx(Tx_Amp 32)(Tx_Pre_Tap_Ctrl 0)(Tx_Post_Tap_Ctrl 0)(Process 0))";
const char kInfoZero[] = "**Info** Configured 0 items through parameter string.\n";

// Loaded on first use and shared by the tests; each test makes its own instances from it.
const ModelLibrary &library() {
    static const ModelLibrary lib(AMI_TX_LIBRARY);
    return lib;
}

// A smooth channel impulse in column 0 and a different one in each aggressor.
Vec impulse_matrix(long row, long aggressors) {
    // Columns lie one after another, so column c starts at c * row. Each is t exp(-t) with a
    // longer time scale than the one before: column 0 peaks at sample 10, column 1 at sample 15.
    Vec m(static_cast<size_t>(row * (aggressors + 1)));
    for (long c = 0; c <= aggressors; ++c)
        for (long i = 0; i < row; ++i) {
            const double t = static_cast<double>(i) / (10.0 + 5.0 * static_cast<double>(c));
            m[static_cast<size_t>(c * row + i)] = 1e10 * t * std::exp(-t);
        }
    return m;
}

Vec prbs_wave(int bits, int spb) { return ami_host::nrz_wave(ami_host::prbs7_bits(bits), spb); }

// The result of an AMI_Init on the fixture's own instance. It does not own that instance: model
// points into its memory and must not be used beyond it.
struct TxRun {
    ami_host::InitResult init;
    Vec impulse;
    TxModel *model = nullptr;
};

// One instance after AMI_Init on a fresh impulse matrix.
struct Started {
    // Owning the instance lets a test hold several at once. The record from model() is good only
    // while this object lives, and reading it relies on the test and the library agreeing on the
    // layout of TxModel.
    std::unique_ptr<ModelInstance> instance;
    Vec impulse;
    ami_host::InitResult init;
    const TxModel *model() const { return static_cast<const TxModel *>(instance->memory()); }
};

class TxModelTest : public ::testing::Test {
  public:
    // Static and public because the TxInvalid suite calls it without deriving from this fixture.
    // Each call makes a new instance, so no waveform history carries over from an earlier one.
    static Started start(const char *params, long row = kRow, double interval = kSampleInterval,
                         double bit_time = kBitTime) {
        Started s{std::make_unique<ModelInstance>(library()), impulse_matrix(row, 0), {}};
        s.init = s.instance->init(s.impulse, row, 0, interval, bit_time, params);
        return s;
    }

  protected:
    TxRun init(const char *params, double bit_time = kBitTime, long aggressors = 0,
               double interval = kSampleInterval, long row = kRow) {
        TxRun run;
        // A row size of zero or less still needs some storage behind the pointer, so one row is
        // allocated while the given row goes to the model unchanged.
        run.impulse = impulse_matrix(row > 0 ? row : 1, aggressors);
        run.init = tx_instance.init(run.impulse, row, aggressors, interval, bit_time, params);
        run.model = static_cast<TxModel *>(tx_instance.memory());
        return run;
    }
    ModelInstance tx_instance{library()};
};

// The transmitter's filter at one setting, built from the toolkit directly.
PeakingFilter toolkit_filter(int setting) {
    // The poles and residues are real, so the imaginary parts are zero. The caller owns the
    // returned filter and releases it with DeletePeakingFilter.
    Complex p[3], r[3];
    for (int j = 0; j < 3; ++j) {
        p[j] = cmplx(pyx_tx::kPoleRe[setting][j], 0);
        r[j] = cmplx(pyx_tx::kResidueRe[setting][j], 0);
    }
    const Complex *ps[1] = {p};
    const Complex *rs[1] = {r};
    const double gain[1] = {1.0};
    char msg[ami::kMessageBuffer] = {};
    return SetupPeakingFilter(kSampleInterval, 3, 1, ps, rs, gain, msg, ami::kMessageSize);
}

// The impulse response the transmitter must give: the selected output filter
// setting and the FFE with the given taps, built from the toolkit directly.
Vec expected_impulse(const Vec &column, int setting, const double taps[3], int spb) {
    PeakingFilter f = toolkit_filter(setting);
    TxFFE ffe = SetupTxFFE(spb, 3, -1, taps);
    Vec out = column;
    // Both stages work in place, the filter first and then the FFE on its output, the same order
    // as the waveform path. The flag before the output pointer is 1 for an impulse response; the
    // block-by-block waveform test passes 0.
    ApplyPeakingFilter(out.data(), static_cast<int>(out.size()), f, 0, 1, out.data());
    ApplyTxFFE(out.data(), static_cast<int>(out.size()), ffe, 1, out.data());
    DeletePeakingFilter(f);
    DeleteTxFFE(ffe);
    return out;
}

// The tolerance is a fraction of b's largest magnitude, not of each sample, so the small values in
// the tail are not held to an impossible relative error. If b is zero throughout, a must match it
// exactly.
void expect_close(const Vec &a, const Vec &b, double relative) {
    ASSERT_EQ(a.size(), b.size());
    double scale = 0;
    for (double v : b)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], relative * scale) << i;
}

TEST_F(TxModelTest, Defaults) {
    // No string, a string without a known parameter and one with nothing in it must behave alike:
    // zero items configured and defaults in force.
    for (const char *params :
         {static_cast<const char *>(nullptr), "(Pyx_Tessaron_Tx (Foo 1))", ""}) {
        const Started s = start(params);
        const auto &r = s.init;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.message, kInfoZero);
        EXPECT_EQ(r.parameters_out, kDefaultsOut);
        const TxModel *tx = s.model();
        // The filter setting is Process + 1, so the default Process 0 selects setting 1. The main
        // tap is what the outer taps leave of one: 1 - 0.015 - 0.015 = 0.97.
        EXPECT_EQ(tx->filter_setting, 1);
        EXPECT_NEAR(tx->ffe.taps[0], -0.015, 1e-15);
        EXPECT_NEAR(tx->ffe.taps[1], 0.97, 1e-15);
        EXPECT_NEAR(tx->ffe.taps[2], -0.015, 1e-15);
        EXPECT_EQ(tx->ffe.sps, 32);
        EXPECT_EQ(tx->ffe.tag, -1);
        const double taps[3] = {-0.015, 0.97, -0.015};
        expect_close(s.impulse, expected_impulse(impulse_matrix(kRow, 0), 1, taps, 32), 1e-13);
    }
}

TEST_F(TxModelTest, SlowProcessWithFullTaps) {
    // Both tap codes are at the top of their range. The main tap becomes -0.32 + (-0.18 + 1) =
    // 0.5, so the tap magnitudes still add up to 1. The returned string keeps its own parameter
    // order, whatever order the input used.
    const TxRun r = init("(Pyx_Tessaron_Tx(Process -1)(Tx_Pre_Tap_Ctrl 31)(Tx_Post_Tap_Ctrl 63))");
    EXPECT_EQ(r.init.message, "**Info** Configured 3 items through parameter string.\n");
    EXPECT_EQ(r.model->filter_setting, 0);
    EXPECT_NEAR(r.model->ffe.taps[0], -0.18, 1e-15);
    EXPECT_NEAR(r.model->ffe.taps[1], 0.5, 1e-15);
    EXPECT_NEAR(r.model->ffe.taps[2], -0.32, 1e-15);
    const double taps[3] = {-0.18, 0.5, -0.32};
    expect_close(r.impulse, expected_impulse(impulse_matrix(kRow, 0), 0, taps, 32), 1e-13);
    EXPECT_EQ(r.init.parameters_out,
              "(Pyx_Tessaron_Tx(Tx_Amp 32)(Tx_Pre_Tap_Ctrl 31)(Tx_Post_Tap_Ctrl 63)(Process -1))");
}

TEST_F(TxModelTest, PreTapInterpolatesBetweenCodes) {
    const TxRun r = init("(Pyx_Tessaron_Tx (Tx_Pre_Tap_Ctrl 3))");
    EXPECT_NEAR(r.model->ffe.taps[0], -0.036, 1e-15);
    // With the post tap at its default of -0.015, the main tap is 0.949.
    EXPECT_NEAR(r.model->ffe.taps[1], 1 - 0.036 - 0.015, 1e-15);

    // Process changes the taps as well as the filter: with the post code still at its default, the
    // post tap is -0.005 here against -0.015 for Process 0.
    const Started fast = start("(Pyx_Tessaron_Tx (Process 1))");
    const TxModel *tx = fast.model();
    EXPECT_EQ(tx->filter_setting, 2);
    EXPECT_NEAR(tx->ffe.taps[2], -0.005, 1e-15);
}

// The main tap is post + (pre + 1.0) in exactly that grouping, for every
// code pair and "Process"; the reference values come from
// tools/make_reference_vectors.py and must match bit for bit.
TEST_F(TxModelTest, MainTapGroupingForEveryCode) {
    // This covers 3 * 32 * 64 = 6144 combinations. Floating-point addition is not associative, so
    // another grouping could differ in the last bit, and the comparison is therefore exact.
    for (int process = -1; process <= 1; ++process)
        for (int pre = 0; pre < 32; ++pre)
            for (int post = 0; post < 64; ++post) {
                const std::string params = "(Pyx_Tessaron_Tx (Process " + std::to_string(process) +
                                           ")(Tx_Pre_Tap_Ctrl " + std::to_string(pre) +
                                           ")(Tx_Post_Tap_Ctrl " + std::to_string(post) + "))";
                // Only the taps are read, so a 16-sample row keeps this many initialisations
                // cheap.
                const Started s = start(params.c_str(), 16);
                // Process varies slowest in the reference table and the post code fastest: Process
                // 0, pre 3, post 5 is entry (1 * 32 + 3) * 64 + 5 = 2245.
                ASSERT_EQ(s.model()->ffe.taps[1],
                          kTxMainTap[((process + 1) * 32 + pre) * 64 + post])
                    << params;
            }
}

// A parameter string with the complete message and the complete returned string it must produce;
// both are compared whole, so order and blank lines count.
struct InvalidCase {
    const char *label;
    const char *params;
    const char *message;
    const char *out;
};

void PrintTo(const InvalidCase &c, std::ostream *os) { *os << c.label; }

class TxInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(TxInvalid, ReplacedWithMessagesInOrder) {
    const Started s = TxModelTest::start(GetParam().params);
    const auto &r = s.init;
    EXPECT_EQ(r.message, GetParam().message);
    EXPECT_EQ(r.parameters_out, GetParam().out);
}

// The messages follow the order amplitude, pre tap, post tap, process, not the order in the
// string. An out-of-range value still counts as configured, but one that cannot be converted does
// not: "Tx_Amp x" beside a pre tap gives a count of 1. The last case holds the upper limits, which
// must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, TxInvalid,
    ::testing::Values(
        InvalidCase{"amp_too_high", "(Pyx_Tessaron_Tx (Tx_Amp 64))",
                    "**Info** Configured 1 items through parameter string.\n"
                    "**Error** **Warning** Invalid Tx_Amp\n\n",
                    kDefaultsOut},
        InvalidCase{"amp_negative_and_process", "(Pyx_Tessaron_Tx (Process 2) (Tx_Amp -1))",
                    "**Info** Configured 2 items through parameter string.\n"
                    "**Error** **Warning** Invalid Tx_Amp\n\n"
                    "**Warning** Invalid Process\n\n",
                    kDefaultsOut},
        InvalidCase{"all_four",
                    "(Pyx_Tessaron_Tx (Process -2) (Tx_Post_Tap_Ctrl 64) (Tx_Pre_Tap_Ctrl 32) "
                    "(Tx_Amp 100))",
                    "**Info** Configured 4 items through parameter string.\n"
                    "**Error** **Warning** Invalid Tx_Amp\n\n"
                    "**Error** **Warning** Invalid Tx_Pre_Tap_Ctrl\n\n"
                    "**Error** **Warning** Invalid Tx_Post_Tap_Ctrl\n\n"
                    "**Warning** Invalid Process\n\n",
                    kDefaultsOut},
        InvalidCase{"reader_warning_first", "(Pyx_Tessaron_Tx (Tx_Amp x) (Tx_Pre_Tap_Ctrl -1))",
                    "**Warning** Could not convert value for Tx_Amp.\n"
                    "**Info** Configured 1 items through parameter string.\n"
                    "**Error** **Warning** Invalid Tx_Pre_Tap_Ctrl\n\n",
                    kDefaultsOut},
        InvalidCase{"range_ends_are_valid",
                    "(Pyx_Tessaron_Tx (Tx_Amp 63) (Tx_Pre_Tap_Ctrl 31) (Tx_Post_Tap_Ctrl 63) "
                    "(Process 1))",
                    "**Info** Configured 4 items through parameter string.\n",
                    "(Pyx_Tessaron_Tx(Tx_Amp 63)(Tx_Pre_Tap_Ctrl 31)(Tx_Post_Tap_Ctrl 63)"
                    "(Process 1))"}),
    [](const ::testing::TestParamInfo<InvalidCase> &param) { return param.param.label; });

// The lambda appends the waveform to the impulse response, so one exact comparison covers both of
// the model's outputs at the two ends of the amplitude range.
TEST_F(TxModelTest, TxAmpIsInert) {
    auto outputs = [](const char *params) {
        Started s = start(params);
        Vec wave = prbs_wave(40, 32);
        ami_host::run_waveform(*s.instance, wave, {}, 32);
        s.impulse.insert(s.impulse.end(), wave.begin(), wave.end());
        return s.impulse;
    };
    EXPECT_EQ(outputs("(Pyx_Tessaron_Tx (Tx_Amp 0))"), outputs("(Pyx_Tessaron_Tx (Tx_Amp 63))"));
}

TEST_F(TxModelTest, SamplesPerBitRoundsHalvesDown) {
    // A ratio of 8.5 gives 8 and 1.5 gives 1, where std::lround would give 9 and 2. By the same
    // rule 0.5 gives no samples at all, which is one of the bad timing cases further down.
    for (const auto &[ratio, spb] : {std::pair{8.0, 8}, std::pair{8.5, 8}, std::pair{8.51, 9},
                                     std::pair{0.51, 1}, std::pair{1.5, 1}}) {
        // The temporary instance lives until the end of this statement, so its model record is
        // still valid when sps is read.
        EXPECT_EQ(start(nullptr, 64, 1e-12, ratio * 1e-12).model()->ffe.sps, spb) << ratio;
    }
}

TEST_F(TxModelTest, AggressorColumnsAreUntouched) {
    const TxRun r = init(nullptr, kBitTime, 2);
    const Vec original = impulse_matrix(kRow, 2);
    // The loop starts at kRow to skip the through column and covers both aggressor columns.
    for (size_t i = static_cast<size_t>(kRow); i < original.size(); ++i)
        ASSERT_EQ(r.impulse[i], original[i]) << i;
    // Sample 10 is the peak of column 0. A change there shows that the model did process the
    // matrix, so the untouched aggressors are not just the result of doing nothing.
    EXPECT_NE(r.impulse[10], original[10]);
}

TEST_F(TxModelTest, CloseWithNullHandleAndRightAfterInit) {
    // The raw library function is called because the host's wrapper works on an instance, and here
    // there is none.
    EXPECT_EQ(library().close()(nullptr), 1);
    EXPECT_EQ(start("(Pyx_Tessaron_Tx (Tx_Amp 3))").instance->close(), 1);
}

// The waveform's output does not depend on how the host cuts it.
TEST_F(TxModelTest, BlockSizesDoNotMatter) {
    const Vec input = prbs_wave(200, 32);
    auto run = [&](const std::vector<long> &blocks) {
        // Each run needs a new instance, since the filter and FFE histories left by one run would
        // alter the start of the next.
        Started s =
            start("(Pyx_Tessaron_Tx (Process 1) (Tx_Pre_Tap_Ctrl 9) (Tx_Post_Tap_Ctrl 41))");
        Vec wave = input;
        ami_host::run_waveform(*s.instance, wave, blocks, 32);
        return wave;
    };
    const Vec whole = run({});
    // Without this check, a model that left the waveform alone would pass the comparisons below.
    EXPECT_NE(whole, input);
    EXPECT_EQ(run({1}), whole);
    EXPECT_EQ(run({7}), whole);
    EXPECT_EQ(run({1000}), whole);
    // The sizes repeat in turn, mixing whole bits, a single sample, and blocks one short of and
    // one past 512.
    EXPECT_EQ(run({32, 1, 511, 513}), whole);
}

// The waveform bit for bit as the toolkit's output filter and then its FFE
// give it, block by block, for each "Process" and for blocks shorter than a
// bit, than the FFE's reach and longer, so that the line's history wraps
// inside a block and between blocks; and the histories left after the last
// block as the toolkit's.
TEST_F(TxModelTest, WaveformIsTheFilterThenTheFfeBitForBit) {
    // Through a channel, so that neighbouring samples differ and a history
    // shifted wrong shows.
    const Vec input = ami_host::through_channel(
        prbs_wave(300, 32), ami_host::four_pole_channel(12, 5e9, kSampleInterval, 512),
        kSampleInterval);
    // Three taps at 32 samples per bit make 96 samples, so 95, 96 and 97 fall just below, on and
    // just above that length. The sizes 32, 1 and 63 add up to 96 but cut it unevenly, and 4096
    // spans it many times.
    const std::vector<std::vector<long>> splits = {{1},  {31}, {32, 1, 63}, {95},
                                                   {96}, {97}, {4096}};
    for (const int process : {-1, 0, 1}) {
        const std::string params = "(Pyx_Tessaron_Tx (Process " + std::to_string(process) +
                                   ") (Tx_Pre_Tap_Ctrl 9) (Tx_Post_Tap_Ctrl 41))";
        for (const std::vector<long> &blocks : splits) {
            Started s = start(params.c_str());
            // The taps are taken from the model, so a difference found here comes from the
            // waveform arithmetic and not from how the taps were derived.
            double taps[3];
            for (int k = 0; k < 3; ++k)
                taps[k] = s.model()->ffe.taps[k];
            PeakingFilter f = toolkit_filter(process + 1);
            TxFFE ffe = SetupTxFFE(32, 3, -1, taps);
            Vec expected = input;
            size_t at = 0;
            // This repeats the host's way of cutting the wave: sizes are used in turn and the last
            // block is clipped. The 9600 samples in blocks of 4096 give 4096, 4096 and 1408.
            for (size_t b = 0; at < expected.size(); ++b) {
                const long wanted = blocks[b % blocks.size()];
                const int n = static_cast<int>(
                    std::min<size_t>(static_cast<size_t>(wanted), expected.size() - at));
                // In exact arithmetic the two linear stages could be swapped, but rounding would
                // then differ, so the order matters for a bit-for-bit match. Both calls continue
                // from the state that the previous block left.
                ApplyPeakingFilter(&expected[at], n, f, 0, 0, &expected[at]);
                ApplyTxFFE(&expected[at], n, ffe, 0, &expected[at]);
                at += static_cast<size_t>(n);
            }
            Vec wave = input;
            ami_host::run_waveform(*s.instance, wave, blocks, 32);
            ASSERT_EQ(wave, expected) << params << ", first block " << blocks[0];
            // The state left for the next block, the filter's oldest pair too,
            // which no sum reads but the histories carry.
            const TxModel &tx = *s.model();
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(tx.tx_filter.peak_in[k], f.peak_in[k]) << params << ", in " << k;
                ASSERT_EQ(tx.tx_filter.peak_out[k], f.peak_out[k]) << params << ", out " << k;
            }
            // The position is compared as well as the contents, because the same history read from
            // another position would give different output in the next block.
            ASSERT_EQ(*tx.ffe.pos, *ffe.pos) << params;
            ASSERT_EQ(Vec(tx.ffe.hist, tx.ffe.hist + ffe.nhist),
                      Vec(ffe.hist, ffe.hist + ffe.nhist))
                << params;
            DeletePeakingFilter(f);
            DeleteTxFFE(ffe);
        }
    }
}

// The waveform through the model equals the input convolved with the
// impulse response the model returned from AMI_Init.
TEST_F(TxModelTest, WaveformMatchesTheReturnedImpulse) {
    ModelInstance instance(library());
    Vec unit(kRow, 0.0);
    // A height of 1 / T over one sample gives the impulse unit area. Multiplying the returned
    // response by T then gives the answer to a single waveform sample of 1.0, which is what the
    // second half of the test feeds in.
    unit[0] = 1.0 / kSampleInterval;
    instance.init(unit, kRow, 0, kSampleInterval, kBitTime, "(Pyx_Tessaron_Tx (Process -1))");
    Vec wave(kRow, 0.0);
    wave[0] = 1.0;
    // Blocks of 100 do not divide the 512 samples, so the response also has to carry across block
    // boundaries.
    ami_host::run_waveform(instance, wave, {100}, 32);
    for (long i = 0; i < kRow; ++i)
        ASSERT_NEAR(wave[static_cast<size_t>(i)], unit[static_cast<size_t>(i)] * kSampleInterval,
                    1e-12)
            << i;
}

TEST_F(TxModelTest, InstancesAreIndependent) {
    const Vec input = prbs_wave(60, 32);
    // The reference for each setting comes from an instance that runs by itself, one after the
    // other.
    auto alone = [&](const char *params) {
        Started s = start(params);
        Vec wave = input;
        ami_host::run_waveform(*s.instance, wave, {64}, 32);
        return wave;
    };
    const char *a = "(Pyx_Tessaron_Tx (Process -1) (Tx_Post_Tap_Ctrl 50))";
    const char *b = "(Pyx_Tessaron_Tx (Process 1) (Tx_Pre_Tap_Ctrl 20))";
    const Vec wave_a = alone(a), wave_b = alone(b);

    Started first = start(a), second = start(b);
    Vec wa = input, wb = input;
    // The blocks of the two instances alternate, so state shared between them would mix their
    // histories and break the exact match. The 60 bits are 1920 samples, exactly 30 blocks of 64,
    // so the pointers stay inside the waves.
    for (size_t at = 0; at < input.size(); at += 64) {
        first.instance->get_wave(wa.data() + at, 64, 32);
        second.instance->get_wave(wb.data() + at, 64, 32);
    }
    EXPECT_EQ(wa, wave_a);
    EXPECT_EQ(wb, wave_b);
}

TEST_F(TxModelTest, GetWaveStoresZeroClockTimeAndLeavesParametersOut) {
    // The result is not needed; the call only prepares the fixture's instance, whose handle goes
    // to the raw function below.
    init(nullptr);
    Vec wave(64, 0.25);
    // The marker values show which entries the model writes: the first clock time becomes 0 and
    // the second must keep its -5.
    double clock_times[4] = {-5, -5, -5, -5};
    char sentinel[] = "untouched";
    char *out = sentinel;
    EXPECT_EQ(library().get_wave()(wave.data(), 64, clock_times, &out, tx_instance.memory()), 1);
    EXPECT_EQ(clock_times[0], 0.0);
    EXPECT_EQ(clock_times[1], -5.0);
    EXPECT_EQ(out, sentinel);
    // A block of no samples is accepted and still reports success.
    EXPECT_EQ(library().get_wave()(wave.data(), 0, clock_times, &out, tx_instance.memory()), 1);
}

struct HostInputCase {
    const char *label;
    double bit_time, interval;
};

void PrintTo(const HostInputCase &c, std::ostream *os) { *os << c.label; }

class TxBadTiming : public ::testing::TestWithParam<HostInputCase> {};

// A bit time or sample interval that gives no usable bit: a warning, and the
// impulse response and waveform pass through unchanged.
TEST_P(TxBadTiming, PassesThroughWithAWarning) {
    const HostInputCase &c = GetParam();
    ModelInstance instance(library());
    Vec m = impulse_matrix(kRow, 0);
    const Vec original = m;
    const auto r = instance.init(m, kRow, 0, c.interval, c.bit_time, nullptr);
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 is a starts-with test: the usual information line must
    // come before the timing warning.
    EXPECT_EQ(r.message.rfind(kInfoZero, 0), 0u);
    EXPECT_NE(r.message.find("**Warning** No usable samples per bit"), std::string::npos)
        << r.message;
    EXPECT_EQ(r.message.substr(r.message.size() - 2), "\n\n");
    EXPECT_EQ(m, original);
    // The model has no usable bit length here, so the wave is built with 4 samples per bit of its
    // own. Blocks of 7 check that passing through also holds across calls.
    Vec wave = prbs_wave(10, 4);
    const Vec input = wave;
    ami_host::run_waveform(instance, wave, {7}, 4);
    EXPECT_EQ(wave, input);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The half-sample case sits on the rounding edge: a ratio of exactly 0.5 rounds down to 0. The
// last case asks for 1e12 samples per bit, far more than a 32-bit int can hold.
INSTANTIATE_TEST_SUITE_P(
    Timing, TxBadTiming,
    ::testing::Values(HostInputCase{"bit_time_zero", 0, 1e-12},
                      HostInputCase{"bit_time_negative", -32e-12, 1e-12},
                      HostInputCase{"bit_time_nan", kNaN, 1e-12},
                      HostInputCase{"bit_time_infinite", kInf, 1e-12},
                      HostInputCase{"bit_shorter_than_half_a_sample", 0.5e-12, 1e-12},
                      HostInputCase{"interval_zero", 32e-12, 0},
                      HostInputCase{"interval_negative", 32e-12, -1e-12},
                      HostInputCase{"interval_nan", 32e-12, kNaN},
                      HostInputCase{"interval_infinite", 32e-12, kInf},
                      HostInputCase{"too_many_samples_per_bit", 1.0, 1e-12}),
    [](const ::testing::TestParamInfo<HostInputCase> &param) { return param.param.label; });

TEST_F(TxModelTest, NoImpulseToProcess) {
    // Neither row size describes data, so the four values must stay as they are. Initialisation
    // still succeeds, and the warning repeats the size it was given.
    for (const long row : {0L, -5L}) {
        ModelInstance instance(library());
        Vec m(4, 1.0);
        const auto r = instance.init(m, row, 0, kSampleInterval, kBitTime, nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.message, std::string(kInfoZero) +
                                 "**Warning** No impulse response to process "
                                 "(row_size " +
                                 std::to_string(row) + ").\n\n");
        EXPECT_EQ(m, Vec(4, 1.0));
    }
    void *handle = nullptr;
    char *out = nullptr;
    char *msg = nullptr;
    // A null matrix with a positive row size must not be read. The call still succeeds and gives a
    // handle, which has to be closed.
    EXPECT_EQ(
        library().init()(nullptr, 100, 0, kSampleInterval, kBitTime, nullptr, &out, &handle, &msg),
        1);
    EXPECT_NE(std::string(msg).find("no impulse_matrix"), std::string::npos);
    EXPECT_EQ(library().close()(handle), 1);
    // Clearing the pointer ensures that the last check sees a message from the second call and not
    // the earlier one. That call offers no place for a handle, so there is none to close.
    msg = nullptr;
    EXPECT_EQ(
        library().init()(nullptr, 0, 0, kSampleInterval, kBitTime, nullptr, &out, nullptr, &msg),
        1);
    EXPECT_NE(msg, nullptr);
}

} // namespace
