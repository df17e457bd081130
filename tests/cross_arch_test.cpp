// The x86-64 and i386 deliverables agree: the same runs through each
// architecture's host give the same strings and, within 1e-12 relative, the
// same impulse responses, waveforms and clock times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every scenario goes through a shell twice, once with this build's runner and library and once
// with the peer's, and run() parses the printed lines into a RunOutput. Lines labelled
// impulse_matrix, wave or clock_times become number vectors; other lines are kept as text under
// their first word. expect_agree then compares text exactly and numbers within a tolerance scaled
// to each vector's peak.
struct RunOutput {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<double>> values;
};

RunOutput run(const std::string &runner, const std::string &library, const std::string &args) {
    // The two paths are quoted here, but args goes in as it is: the shell must split it into
    // options, and its own single quotes hold a parameter string together.
    const std::string command = "'" + runner + "' '" + library + "' " + args;
    RunOutput out;
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    // EXPECT_NE records the failure but does not return, and ASSERT_NE cannot be used in a
    // function that returns a value, so the null pipe needs its own exit.
    if (pipe == nullptr)
        return out;
    std::string all;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        all.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        if (label == "impulse_matrix" || label == "wave" || label == "clock_times") {
            size_t count = 0;
            fields >> count;
            std::vector<double> v;
            for (std::string token; fields >> token;)
                v.push_back(std::strtod(token.c_str(), nullptr));
            // The runner states the count before the numbers, so a line cut short shows up here
            // and not as a difference between architectures.
            EXPECT_EQ(v.size(), count) << label;
            out.values[label] = v;
        } else {
            out.texts[label] += line + "\n";
        }
    }
    return out;
}

void expect_agree(const RunOutput &a, const RunOutput &b) {
    EXPECT_EQ(a.texts, b.texts);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (const auto &[label, va] : a.values) {
        const std::vector<double> &vb = b.values.at(label);
        ASSERT_EQ(va.size(), vb.size()) << label;
        // The tolerance follows the vector's largest magnitude, not each sample: a peak of 0.5
        // allows 5e-13 everywhere, so samples near zero are not held to their own tiny size. A
        // vector of zeros allows no difference.
        double scale = 0;
        for (double v : va)
            scale = std::max(scale, std::fabs(v));
        for (size_t i = 0; i < va.size(); ++i)
            ASSERT_NEAR(va[i], vb[i], 1e-12 * scale) << label << " " << i;
    }
}

struct Scenario {
    const char *label;
    const char *args;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.label; }

class CrossArch : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrossArch, TransmitterAgrees) {
    if (!std::filesystem::exists(AMI_PEER_RUNNER) || !std::filesystem::exists(AMI_PEER_TX))
        GTEST_SKIP() << "the other architecture's build is not there: " << AMI_PEER_RUNNER;
    const RunOutput mine = run(AMI_RUNNER, AMI_TX, GetParam().args);
    const RunOutput peer = run(AMI_PEER_RUNNER, AMI_PEER_TX, GetParam().args);
    // Two runs that both printed no numbers would agree, so at least one numeric line is required
    // first.
    ASSERT_FALSE(mine.values.empty());
    expect_agree(mine, peer);
}

// The 8.5 ps bit at a 1 ps interval gives 8.5 samples per bit, so bit edges fall between samples.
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
