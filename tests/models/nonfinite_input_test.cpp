// Both models on non-finite input: a NaN or infinite waveform sample is
// replaced by the last finite sample before it (0 before any), a non-finite
// impulse response value by 0, before either reaches a filter; each is
// counted and reported. The references are the same runs on the finite
// input those replacements make, built here from that definition.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "host/ami_host.h"
#include "host/channel.h"
#include "models/rx/Pyx_Tessaron_Rx.h"

namespace {

using Vec = std::vector<double>;
using ami_host::ModelInstance;
using ami_host::ModelLibrary;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kLeaf[] = "(nonfinite_samples_replaced ";

const ModelLibrary &rx_library() {
    static const ModelLibrary lib(AMI_RX_LIBRARY);
    return lib;
}
const ModelLibrary &tx_library() {
    static const ModelLibrary lib(AMI_TX_LIBRARY);
    return lib;
}

// The waveform a run must see in place of one with non-finite samples.
Vec held(Vec wave) {
    for (size_t i = 0; i < wave.size(); ++i)
        if (!std::isfinite(wave[i]))
            wave[i] = i > 0 ? wave[i - 1] : 0.0;
    return wave;
}

// The count after "(nonfinite_samples_replaced ", -1 without the leaf; and
// the report without it.
long long replaced_in(const std::string &report) {
    const size_t at = report.find(kLeaf);
    return at == std::string::npos ? -1 : std::stoll(report.substr(at + sizeof kLeaf - 1));
}
std::string without_leaf(std::string report) {
    const size_t at = report.find(kLeaf);
    if (at != std::string::npos)
        report.erase(at, report.find(')', at) + 1 - at);
    return report;
}

// One model's run, block by block: each block's output string ("" when the
// model gave none) and, for the receiver, its codes and tap values at the
// end.
struct ModelRun {
    Vec wave;
    Vec clock_times;
    std::vector<std::string> reports;
    std::string message;
    int codes[6] = {};
    double taps[6] = {};
};

ModelRun run_model(const ModelLibrary &lib, const char *params, Vec impulse, Vec wave, long block,
                   double T, double bit_time) {
    ModelRun r;
    ModelInstance instance(lib);
    r.message =
        instance.init(impulse, static_cast<long>(impulse.size()), 0, T, bit_time, params).message;
    const double spb = bit_time / T;
    for (size_t at = 0; at < wave.size(); at += static_cast<size_t>(block)) {
        const long n = std::min<long>(block, static_cast<long>(wave.size() - at));
        const ami_host::GetWaveResult b = instance.get_wave(wave.data() + at, n, spb);
        EXPECT_FALSE(b.overran);
        r.clock_times.insert(r.clock_times.end(), b.clock_times.begin(), b.clock_times.end());
        r.reports.push_back(b.has_parameters_out ? b.parameters_out : "");
    }
    r.wave = wave;
    if (&lib == &rx_library()) {
        const RxModel *rx = static_cast<const RxModel *>(instance.memory());
        for (int k = 0; k < 6; ++k) {
            r.codes[k] = rx->codes[k];
            r.taps[k] = rx->dfe.taps[k];
        }
    }
    return r;
}

// Where the non-finite samples go: [from, to) in a run of 40-bit blocks.
struct Placement {
    const char *name;
    long from, to;
};

struct ModelCase {
    const char *name;
    const ModelLibrary &(*lib)();
    const char *params;
    double T, bit_time;
    long block;
    Vec impulse, wave;
};

const char kRxAdapting[] = "(Pyx_Tessaron_Rx (CDR1 (mode \"adapt\")) (coeff (VGA_mode \"adapt\") "
                           "(mode \"adapt\") (offset_cancel 1)))";

// The receiver adapting on a PRBS7 link through a 16 dB line at 32 samples
// per bit; the transmitter on the PRBS7 levels with both FFE taps.
ModelCase rx_case() {
    const double T = 3.125e-12, bit = 100e-12;
    const Vec line = ami_host::four_pole_channel(16, 1 / (2 * bit), T, 4096);
    const Vec sent = ami_host::nrz_wave(ami_host::prbs7_bits(400), 32);
    return {"receiver",
            rx_library,
            "(Pyx_Tessaron_Rx)",
            T,
            bit,
            1280,
            line,
            ami_host::through_channel(sent, line, T)};
}
ModelCase tx_case() {
    const double T = 1e-12, bit = 32e-12;
    Vec impulse(512, 0.0);
    for (size_t i = 0; i < impulse.size(); ++i)
        impulse[i] = std::exp(-static_cast<double>(i) / 20.0) / 20e-12;
    return {"transmitter",
            tx_library,
            "(Pyx_Tessaron_Tx (Tx_Pre_Tap_Ctrl 10) (Tx_Post_Tap_Ctrl 20))",
            T,
            bit,
            1280,
            impulse,
            ami_host::nrz_wave(ami_host::prbs7_bits(400), 32)};
}

void check_replacement(const ModelCase &m) {
    const long B = m.block;
    const Placement placements[] = {
        {"first sample", 0, 1},
        {"middle of a block", 5 * B + 333, 5 * B + 334},
        {"both sides of a block boundary", 3 * B - 1, 3 * B + 1},
        {"a whole block", 2 * B, 3 * B},
        {"three stretches", 7, 9},
    };
    const double values[] = {kNaN, -kNaN, kInf, -kInf};
    const ModelRun finite = run_model(m.lib(), m.params, m.impulse, m.wave, B, m.T, m.bit_time);
    for (const Placement &p : placements)
        for (double v : values) {
            SCOPED_TRACE(std::string(m.name) + ", " + p.name + ", " + std::to_string(v));
            Vec bad = m.wave;
            std::vector<long> per_block(bad.size() / static_cast<size_t>(B) + 1, 0);
            const auto spoil = [&](long from, long to) {
                for (long i = from; i < to; ++i) {
                    bad[static_cast<size_t>(i)] = v;
                    ++per_block[static_cast<size_t>(i / B)];
                }
            };
            spoil(p.from, p.to);
            if (std::string(p.name) == "three stretches") {
                spoil(4 * B - 5, 4 * B + 2);
                spoil(6 * B + 100, 6 * B + 101);
            }
            const ModelRun ref =
                run_model(m.lib(), m.params, m.impulse, held(bad), B, m.T, m.bit_time);
            const ModelRun got = run_model(m.lib(), m.params, m.impulse, bad, B, m.T, m.bit_time);
            ASSERT_EQ(got.wave.size(), ref.wave.size());
            for (size_t i = 0; i < got.wave.size(); ++i)
                ASSERT_EQ(got.wave[i], ref.wave[i]) << i; // bit for bit, so finite
            EXPECT_EQ(got.clock_times, ref.clock_times);
            for (int k = 0; k < 6; ++k) {
                EXPECT_EQ(got.codes[k], ref.codes[k]) << k;
                EXPECT_EQ(got.taps[k], ref.taps[k]) << k;
            }
            ASSERT_EQ(got.reports.size(), ref.reports.size());
            long long total = 0;
            for (size_t b = 0; b < got.reports.size(); ++b) {
                total += per_block[b];
                EXPECT_EQ(replaced_in(ref.reports[b]), -1) << b;
                EXPECT_EQ(replaced_in(got.reports[b]), total > 0 ? total : -1) << b;
                if (ref.reports[b].empty()) // the transmitter reports the count alone
                    EXPECT_EQ(got.reports[b],
                              total > 0 ? "(Pyx_Tessaron_Tx (nonfinite_samples_replaced " +
                                              std::to_string(total) + "))"
                                        : "")
                        << b;
                else
                    EXPECT_EQ(without_leaf(got.reports[b]), ref.reports[b]) << b;
            }
        }
    // A finite run is not touched: no leaf anywhere.
    for (const std::string &r : finite.reports)
        EXPECT_EQ(r.find(kLeaf), std::string::npos) << r;
}

TEST(NonFiniteInputTest, ReceiverWaveSamplesAreHeldCountedAndReported) {
    check_replacement(rx_case());
}

TEST(NonFiniteInputTest, TransmitterWaveSamplesAreHeldCountedAndReported) {
    check_replacement(tx_case());
}

// The finite extremes are samples like any other: neither held nor counted.
TEST(NonFiniteInputTest, FiniteExtremesAreNotReplaced) {
    const double extremes[] = {std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(), -0.0};
    for (const ModelCase &m : {rx_case(), tx_case()}) {
        Vec wave = m.wave;
        for (size_t k = 0; k < std::size(extremes); ++k)
            wave[100 + 37 * k] = extremes[k];
        const ModelRun run =
            run_model(m.lib(), m.params, m.impulse, wave, m.block, m.T, m.bit_time);
        for (const std::string &r : run.reports)
            EXPECT_EQ(r.find(kLeaf), std::string::npos) << m.name << ": " << r;
    }
}

// The transmitter's report after a replacement is its root and the count.
TEST(NonFiniteInputTest, TransmitterReportText) {
    ModelCase m = tx_case();
    m.wave[10] = kNaN;
    m.wave[2000] = kInf;
    const ModelRun got = run_model(m.lib(), m.params, m.impulse, m.wave, m.block, m.T, m.bit_time);
    EXPECT_EQ(got.reports[0], "(Pyx_Tessaron_Tx (nonfinite_samples_replaced 1))");
    EXPECT_EQ(got.reports[1], "(Pyx_Tessaron_Tx (nonfinite_samples_replaced 2))");
    EXPECT_EQ(got.reports.back(), "(Pyx_Tessaron_Tx (nonfinite_samples_replaced 2))");
}

// Non-finite impulse response values are 0 to the model, in every column the
// model processes; the message names the count and the first.
TEST(NonFiniteInputTest, ImpulseValuesAreZeroedAndNamed) {
    struct Case {
        const char *name;
        const ModelLibrary &(*lib)();
        const char *params;
        double T, bit_time;
        long row, aggressors;
        const char *message;
    };
    const Case cases[] = {
        {"receiver", rx_library, "(Pyx_Tessaron_Rx)", 3.125e-12, 100e-12, 4096, 1,
         "**Warning** 3 non-finite values in impulse_matrix (the first at column 0, row 5) were "
         "replaced by 0.\n"},
        {"transmitter", tx_library, "(Pyx_Tessaron_Tx (Tx_Post_Tap_Ctrl 20))", 1e-12, 32e-12, 512,
         0,
         "**Warning** 2 non-finite values in impulse_matrix (the first at row 5) were replaced "
         "by 0.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vec clean(static_cast<size_t>(c.row * (c.aggressors + 1)));
        for (size_t i = 0; i < clean.size(); ++i)
            clean[i] = std::exp(-static_cast<double>(i % static_cast<size_t>(c.row)) / 30.0) *
                       (i < static_cast<size_t>(c.row) ? 1e10 : 1e9);
        const size_t spoilt[] = {5, 200, static_cast<size_t>(c.row) + 7};
        const double values[] = {kNaN, kInf, -kInf};
        Vec bad = clean;
        for (int k = 0; k < 3; ++k)
            if (spoilt[k] < bad.size()) {
                bad[spoilt[k]] = values[k];
                clean[spoilt[k]] = 0.0;
            }
        ModelInstance a(c.lib()), b(c.lib());
        const ami_host::InitResult ra =
            a.init(clean, c.row, c.aggressors, c.T, c.bit_time, c.params);
        const ami_host::InitResult rb = b.init(bad, c.row, c.aggressors, c.T, c.bit_time, c.params);
        for (size_t i = 0; i < clean.size(); ++i)
            ASSERT_EQ(bad[i], clean[i]) << i;
        EXPECT_EQ(ra.message.find("non-finite"), std::string::npos) << ra.message;
        EXPECT_NE(rb.message.find(c.message), std::string::npos) << rb.message;
        EXPECT_EQ(ra.parameters_out, rb.parameters_out);
    }
}

} // namespace
