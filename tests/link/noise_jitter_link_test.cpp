// Jitter and noise through ami_link on the kit, the receiver fixed and
// linear where it can be (fixed gain setting, no feedback taps, its clock
// held): a known sinusoidal and a known random jitter come back from the
// jitter analysis, the two flows agree with noise and jitter on, and with
// neither the report holds nothing of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host/ami_host.h"
#include "link/impairments/noise_gain.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kFixed[] = "--rx coeff.VGA_mode=fixed --rx coeff.mode=off --rx CDR1.mode=fixed ";

class NoiseJitterLink : public ::testing::Test {
  protected:
    json run(const std::string &args, const std::string &name) {
        const fs::path dir = folder_.path() / name;
        const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                    "' --out '" + dir.string() + "' " + args + " > '" +
                                    (folder_.path() / (name + ".txt")).string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir / "report.json");
        return in ? json::parse(in) : json();
    }
    std::string console(const std::string &name) {
        std::ifstream in(folder_.path() / (name + ".txt"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    ami_test::TempFolder folder_{"noise_jitter_link"};
};

// 0.1 UI at 37 MHz on the transmitted edges: the data crossings' largest
// line at 37 MHz, 0.1 UI within 10 %.
TEST_F(NoiseJitterLink, SinusoidalJitterFoundAtItsFrequency) {
    const json r = run(std::string(kFixed) + "--loss 6 --bits 60000 --flow time-domain --tx-sj 0.1 "
                                             "--tx-sj-freq 37e6",
                       "sj");
    const json &lines = r["jitter"]["data"]["periodic"];
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines[0]["frequency_hz"].get<double>(), 37e6, 0.01 * 37e6);
    EXPECT_NEAR(lines[0]["amplitude_ui"].get<double>(), 0.1, 0.01);
    EXPECT_NE(console("sj").find("UI at 37 MHz; clock TIE"), std::string::npos) << console("sj");
}

// 0.02 UI rms of random jitter: the dual-Dirac fit's Rj within 10 %.
TEST_F(NoiseJitterLink, RandomJitterRmsFromTheFit) {
    const json r =
        run(std::string(kFixed) + "--loss 6 --bits 60000 --flow time-domain --tx-rj 0.02", "rj");
    const json &fit = r["jitter"]["data"]["dual_dirac"];
    ASSERT_TRUE(fit["valid"].get<bool>());
    EXPECT_NEAR(fit["rj_rms_ui"].get<double>(), 0.02, 0.002);
    EXPECT_EQ(r["settings"]["impairments"]["tx_rj_ui"], 0.02);
}

// At a BER the time domain resolves from its tails, the statistical eye
// with the receiver's noise and the transmitter's random jitter agrees with
// the time domain's within 5 % in height.
TEST_F(NoiseJitterLink, FlowsAgreeWithNoiseAndJitter) {
    const json r =
        run(std::string(kFixed) + "--loss 10 --bits 100000 --ber 1e-4 --rx-noise 0.01 --tx-rj 0.01",
            "agree");
    const double statistical = r["statistical"]["eye_height_v"];
    const double time_domain = r["time_domain"]["eye_height_at_ber_v"];
    EXPECT_NEAR(statistical, time_domain, 0.05 * time_domain);
    const json &taken = r["statistical"]["impairments"];
    EXPECT_EQ(taken["rj_rms_ui"], 0.01);
    EXPECT_GT(taken["noise_gain"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(taken["noise_at_decision_v"].get<double>(),
                     0.01 * taken["noise_gain"].get<double>());
}

// Without jitter or noise nothing of them is reported; asked, the analysis
// runs on a clean link too.
TEST_F(NoiseJitterLink, NothingOfThemWhenOff) {
    const json clean = run("--bits 40000", "clean");
    EXPECT_FALSE(clean.contains("jitter"));
    EXPECT_FALSE(clean["settings"].contains("impairments"));
    EXPECT_FALSE(clean["statistical"].contains("impairments"));
    const json asked = run("--bits 40000 --jitter-analysis", "asked");
    EXPECT_TRUE(asked["jitter"]["valid"].get<bool>());
    EXPECT_NE(console("asked").find("jitter: TJ at BER 1e-12"), std::string::npos);
}

// A linear receiver (a one-pole filter of 20 ps, gain 1) behind a channel
// that only delays: white noise of rms s per sample comes out of
// y += a (x - y), a = 1 - exp(-T / 20 ps), with rms s sqrt(a / (2 - a)),
// 0.2792 at 32 samples per bit of 100 ps.
TEST(NoiseGainTest, LinearReceiverByClosedForm) {
    ami_link::ModelSetup rx;
    rx.model = "Faulty_none";
    rx.loaded = std::make_shared<const ami_host::ModelLibrary>(AMI_LINEAR_RECEIVER);
    rx.getwave_exists = true;
    constexpr double kT = 100e-12 / 32;
    std::vector<double> impulse(256 * 32, 0.0);
    impulse[100] = 1 / kT;
    const double a = 1 - std::exp(-kT / 20e-12);
    const double gain =
        ami_link::receiver_noise_gain(rx, "(Faulty_none (gain 1))", impulse, 32, kT, 100e-12, 0);
    EXPECT_NEAR(gain, std::sqrt(a / (2 - a)), 0.1 * std::sqrt(a / (2 - a)));
    // Without AMI_GetWave the noise is taken as it is.
    rx.getwave_exists = false;
    EXPECT_EQ(ami_link::receiver_noise_gain(rx, "", impulse, 32, kT, 100e-12, 0), 1);
}

// Noise large against the eye costs bits in the time domain.
TEST_F(NoiseJitterLink, TimeDomainNoiseCostsBits) {
    const json r = run("--bits 40000 --flow time-domain --rx-noise 0.3", "loud");
    EXPECT_GT(r["time_domain"]["errors"].get<long>(), 100);
}

} // namespace
