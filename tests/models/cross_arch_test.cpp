// The x86-64 and i386 deliverables agree: the same runs through each
// architecture's host give the same strings, byte for byte, and the same
// impulse responses, waveforms and clock times within each model's
// tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one runner process printed, sorted by the label that starts each line. Numeric results go
// to `values`, where they can be compared within a tolerance; every other line stays as text,
// which must match exactly.
struct RunOutput {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<double>> values;
};

// `prefix` starts the runner where the machine needs it (an emulator for
// 32-bit programs), or is empty.
RunOutput run(const std::string &prefix, const std::string &runner, const std::string &library,
              const std::string &args) {
    // An empty prefix has to vanish altogether: a quoted empty word would be taken by the shell as
    // the name of the command. `args` goes in unquoted, so the shell splits it into options, and
    // the single quotes inside a scenario keep its parameter string in one piece.
    const std::string start = prefix.empty() ? "" : "'" + prefix + "' ";
    const std::string command = start + "'" + runner + "' '" + library + "' " + args;
    RunOutput out;
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr)
        return out;
    std::string all;
    char chunk[65536];
    // Reads to the end of the output before pclose, so the runner can't be cut off while still
    // writing.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        all.append(chunk, n);
    // A non-zero exit status fails the test even when the output parses. EXPECT is used because
    // ASSERT can't return from a function that has a result.
    EXPECT_EQ(pclose(pipe), 0) << command;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        if (label == "impulse_matrix" || label == "wave" || label == "clock_times") {
            size_t count = 0;
            // The line states its own length, so a truncated one is noticed below.
            fields >> count;
            std::vector<double> v;
            // Goes through strtod, which also accepts nan, inf and hexadecimal floats, where
            // stream extraction into a double may stop.
            for (std::string token; fields >> token;)
                v.push_back(std::strtod(token.c_str(), nullptr));
            EXPECT_EQ(v.size(), count) << label;
            // A repeated numeric label keeps its last line only, while text lines add up in order
            // under their label.
            out.values[label] = v;
        } else {
            out.texts[label] += line + "\n";
        }
    }
    return out;
}

// Allowed differences: relative to the largest magnitude of a result, or
// absolute where a negative relative value is not given.
struct Tolerance {
    // Acts as a switch, not a factor: above 0, the wave and clock time limits are multiplied by
    // the result's peak; at 0 they are absolute. The impulse limit is scaled by the peak in both
    // cases.
    double relative; // per result: impulse_matrix, wave, clock_times
    double impulse, wave, clock_times;
};

// The transmitter's results agree within 1e-12 relative. The receiver's
// impulse within 1e-9 of its peak, its waveform within 1e-9 V and its clock
// times within 1e-6 samples (of 1 ps).
constexpr Tolerance kTxTolerance{1, 1e-12, 1e-12, 1e-12};
constexpr Tolerance kRxTolerance{0, 1e-9, 1e-9, 1e-18};

// Texts must be identical and numeric results equally long; only then are the numbers compared one
// by one.
void expect_agree(const RunOutput &a, const RunOutput &b, const Tolerance &tolerance) {
    EXPECT_EQ(a.texts, b.texts);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (const auto &[label, va] : a.values) {
        const std::vector<double> &vb = b.values.at(label);
        ASSERT_EQ(va.size(), vb.size()) << label;
        // The peak comes from `a` alone. A result that is all zeros there gets a limit of 0
        // wherever the limit is scaled, so `b` must then match exactly.
        double scale = 0;
        for (double v : va)
            scale = std::max(scale, std::fabs(v));
        // For a wave peaking at 0.4, the transmitter's limit is 1e-12 * 0.4 = 4e-13, while the
        // receiver's stays 1e-9 whatever the peak.
        const double allowed = label == "impulse_matrix" ? tolerance.impulse * scale
                               : label == "wave"
                                   ? tolerance.wave * (tolerance.relative > 0 ? scale : 1)
                                   : tolerance.clock_times * (tolerance.relative > 0 ? scale : 1);
        // ASSERT stops at the first sample that differs, which avoids a message for each later
        // one.
        for (size_t i = 0; i < va.size(); ++i)
            ASSERT_NEAR(va[i], vb[i], allowed) << label << " " << i;
    }
}

struct Scenario {
    const char *label;
    const char *args;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario.
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.label; }

// Each model has its own suite, so that each can be instantiated with its own scenarios.
class CrossArch : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrossArch, TransmitterAgrees) {
    if (!std::filesystem::exists(AMI_PEER_RUNNER) || !std::filesystem::exists(AMI_PEER_TX))
        GTEST_SKIP() << "the other architecture's build is not there: " << AMI_PEER_RUNNER;
    const RunOutput mine = run(AMI_RUNNER_PREFIX, AMI_RUNNER, AMI_TX, GetParam().args);
    const RunOutput peer = run(AMI_PEER_PREFIX, AMI_PEER_RUNNER, AMI_PEER_TX, GetParam().args);
    // Two empty outputs would agree with each other, so a run without numbers must fail here.
    ASSERT_FALSE(mine.values.empty());
    expect_agree(mine, peer, kTxTolerance);
}

class CrossArchRx : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrossArchRx, ReceiverAgrees) {
    if (!std::filesystem::exists(AMI_PEER_RUNNER) || !std::filesystem::exists(AMI_PEER_RX))
        GTEST_SKIP() << "the other architecture's build is not there: " << AMI_PEER_RUNNER;
    const RunOutput mine = run(AMI_RUNNER_PREFIX, AMI_RUNNER, AMI_RX, GetParam().args);
    const RunOutput peer = run(AMI_PEER_PREFIX, AMI_PEER_RUNNER, AMI_PEER_RX, GetParam().args);
    ASSERT_FALSE(mine.values.empty());
    expect_agree(mine, peer, kRxTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CrossArchRx,
    ::testing::Values(Scenario{"defaults",
                               "--no-params --through-channel --bits 400 --blocks 1280"},
                      Scenario{"fixed_modes_aggressors",
                               "-p '(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")) (coeff "
                               "(VGA_mode \"fixed\") (mode \"fixed\") (1 5) (5 -3)))' "
                               "--aggressors 2 --through-channel --bits 200 --blocks 7 1000 1"},
                      Scenario{"offset_cancel_other_set",
                               "-p '(Pyx_Tessaron_Rx (preamp (offset 0.02) (cs 5e-13)) (CDR1 "
                               "(ref -0.0002)) (coeff (offset_cancel 1)))' --through-channel "
                               "--bits 300"},
                      Scenario{"short_response", "--row-size 100 --bits 50"},
                      Scenario{"no_usable_bit", "--bit-time 0.2e-12 --bits 20"}),
    [](const ::testing::TestParamInfo<Scenario> &param) { return param.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Runs, CrossArch,
    ::testing::Values(Scenario{"defaults", "--no-params --bits 300"},
                      Scenario{"slow_full_taps_blocks",
                               "-p '(Pyx_Tessaron_Tx (Process -1) (Tx_Pre_Tap_Ctrl 31) "
                               "(Tx_Post_Tap_Ctrl 63))' --aggressors 2 --blocks 7 1000 1"},
                      Scenario{"fast_invalid_amp_half_sample_bit",
                               "-p '(Pyx_Tessaron_Tx (Process 1) (Tx_Amp 99) (Tx_Pre_Tap_Ctrl 3))' "
                               "--bit-time 8.5e-12 --sample-interval 1e-12 --bits 500"},
                      Scenario{"broken_string_zero_bit_time",
                               "-p '(Pyx_Tessaron_Tx (Tx_Amp' --bit-time 0 --bits 20"}),
    [](const ::testing::TestParamInfo<Scenario> &param) { return param.param.label; });

} // namespace
