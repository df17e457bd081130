// Crosstalk: an aggressor's cursors in the statistical eye, its waveform
// summed at the receiver's input, the ports chosen from multi-port
// Touchstone files, and what ami_link refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/ami_host.h"
#include "link/channel/channel.h"
#include "link/channel/touchstone.h"
#include "link/convolver.h"
#include "link/crosstalk/crosstalk.h"
#include "link/eye.h"
#include "link/link_simulation.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#include "tests/data/crosstalk_eye_reference.inc"

const std::string kData = AMI_TOUCHSTONE_DIR;
const std::string kExamples = AMI_EXAMPLES_DIR;

// The statistical eye's interference grid: 4096 bins over 1.01 times the
// reach, each cursor's shift split linearly between two bins, so that the
// extreme's mass spreads by up to a bin per cursor; a height (twice a
// quantile) lands within that of its value.
double grid_tolerance(double reach, size_t cursors) {
    return 2 * static_cast<double>(cursors + 1) * 2 * 1.01 * reach / 4095;
}

// The figures come from tools/make_crosstalk_eye_reference.py: with fewer
// than 40 cursors the BER of 1e-12 lies below every combination's odds, so
// the eye's height is the main cursor less twice the peak distortion.
TEST(CrosstalkEye, AggressorsCloseTheEyeByTheirPeakDistortion) {
    struct Case {
        const char *name;
        std::vector<std::vector<double>> aggressors;
        double height, reach;
        size_t cursors; // nonzero, at the data instant's phase
    };
    const Case cases[] = {
        {"none", {}, 1.0, 0, 0},
        {"one", {kXtalkAggressor1}, kXtalkHeight1, kXtalkPeak1, 6},
        {"two",
         {kXtalkAggressor1, kXtalkAggressor2},
         kXtalkHeightBoth,
         kXtalkPeak1 + kXtalkPeak2,
         11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ami_link::EyeFigures eye =
            ami_link::statistical_eye(kXtalkVictim, kXtalkSpb, 1e-12, c.aggressors);
        EXPECT_NEAR(eye.phase_ui, 0.0, 1e-12); // the data instant at the peak, sample 7
        EXPECT_NEAR(eye.height, c.height, grid_tolerance(c.reach, c.cursors) + 1e-9);
    }
    EXPECT_NEAR(ami_link::peak_distortion(kXtalkAggressor1, 7, kXtalkSpb), kXtalkPeak1, 1e-15);
    EXPECT_NEAR(ami_link::peak_distortion(kXtalkAggressor2, 7, kXtalkSpb), kXtalkPeak2, 1e-15);
    // From any whole bit away the same cursors.
    EXPECT_NEAR(ami_link::peak_distortion(kXtalkAggressor2, 19, kXtalkSpb), kXtalkPeak2, 1e-15);
}

// Models set up by hand: the pass-through library, and a receiver's .ami
// file that says how many aggressors it takes.
ami_link::ModelSetup pass_through(const fs::path &ami_file, int max_aggressors) {
    std::ofstream(ami_file)
        << "(pass_through\n  (Reserved_Parameters\n"
           "    (AMI_Version (Usage Info) (Type String) (Value \"7.1\"))\n"
           "    (Init_Returns_Impulse (Usage Info) (Type Boolean) (Value True))\n"
           "    (GetWave_Exists (Usage Info) (Type Boolean) (Value True))\n"
           "    (Max_Init_Aggressors (Usage Info) (Type Integer) (Value "
        << max_aggressors << "))))\n";
    ami_link::ModelSetup setup;
    setup.model = "pass_through";
    setup.ami_file = ami_file.string();
    setup.loaded = std::make_shared<const ami_host::ModelLibrary>(AMI_PASS_THROUGH_LIBRARY);
    setup.getwave_exists = true;
    return setup;
}

// PRBS7 from x^7 + x^6 + 1, seeded with seven ones: s[k] = s[k-1] ^ s[k-7].
std::vector<int> prbs7(size_t bits) {
    std::vector<int> s;
    for (size_t k = 0; k < bits; ++k)
        s.push_back(k < 7 ? 1 : s[k - 1] ^ s[k - 7]);
    return s;
}

// A single-tap aggressor path of tap v (1/s) at sample d gives at the
// receiver's input T v times its stimulus d samples later; the victim's
// through response (here a single tap too) adds its own.
TEST(CrosstalkTimeDomain, ReceiverInputIsTheVictimPlusTheAggressorScaledAndDelayed) {
    const ami_test::TempFolder folder("crosstalk_test");
    const ami_link::ModelSetup tx = pass_through(folder / "tx.ami", 0);
    const ami_link::ModelSetup rx = pass_through(folder / "rx.ami", 8);
    constexpr int spb = 8;
    constexpr double T = 1e-11, bit_time = spb * T;
    constexpr long row = 64, bits = 720, start = 5;
    constexpr size_t victim_delay = 3, aggressor_delay = 21;
    constexpr double victim_tap = 0.8 / T, aggressor_tap = 0.1 / T, amplitude = 0.5;

    ami_link::Channel channel;
    channel.impulse.assign(row, 0.0);
    channel.impulse[victim_delay] = victim_tap;
    ami_link::AggressorChannel aggressor{"single tap", std::vector<double>(row, 0.0)};
    aggressor.impulse[aggressor_delay] = aggressor_tap;
    channel.aggressors = {aggressor};
    ami_link::AggressorLanes lanes(channel, {{7, start, amplitude}}, tx, rx, spb, bit_time, T);
    lanes.init(T, bit_time);
    // The receiver's matrix: the through column, then the aggressor's
    // column scaled by its amplitude (the pass-through transmitter keeps it).
    const std::vector<double> matrix = lanes.matrix(channel.impulse);
    ASSERT_EQ(matrix.size(), 2 * static_cast<size_t>(row));
    EXPECT_DOUBLE_EQ(matrix[row + aggressor_delay], amplitude * aggressor_tap);

    // The victim: all ones, through its own channel, as the flow pushes it.
    ami_link::Convolver victim(channel.impulse, T);
    std::vector<double> received, ones(static_cast<size_t>(40 * spb), 0.5);
    for (long sent = 0; sent < bits; sent += 40) {
        const size_t from = received.size();
        victim.push(ones.data(), ones.size(), received);
        lanes.transmit(40, received, from);
    }
    const size_t from = received.size();
    victim.flush(received);
    lanes.flush(received, from);
    ASSERT_EQ(received.size(), static_cast<size_t>(bits * spb));

    const std::vector<int> pattern = prbs7(static_cast<size_t>(start + bits));
    for (size_t n = 0; n < received.size(); ++n) {
        double expected = n >= victim_delay ? T * victim_tap * 0.5 : 0.0;
        if (n >= aggressor_delay) {
            const size_t bit = static_cast<size_t>(start) + (n - aggressor_delay) / spb;
            expected += T * aggressor_tap * amplitude * (pattern[bit] ? 0.5 : -0.5);
        }
        ASSERT_NEAR(received[n], expected, 1e-12) << "sample " << n;
    }
}

// The whole time-domain flow with pass-through models: the victim a
// single tap of 0.8 at no delay, the aggressor (amplitude 0.5) a single
// tap of 0.1 a quarter bit later, so that at the middle of each bit, where
// the receiver's clock puts the data instant, the aggressor holds one bit's
// level: the eye opens 0.8 - 0.5 x 0.1 = 0.75 V, every bit of both
// patterns' combinations seen.
TEST(CrosstalkTimeDomain, TheLinkSumsTheAggressorAtTheReceiversInput) {
    const ami_test::TempFolder folder("crosstalk_test");
    ami_link::ModelSetup tx = pass_through(folder / "tx.ami", 0);
    const ami_link::ModelSetup rx = pass_through(folder / "rx.ami", 8);
    tx.parameters = "(pass_through)";
    ami_link::LinkConfig config;
    config.prbs = 7;
    config.bits = 3000;
    config.row_bits = 16;
    config.clock_lag_samples = 0;
    config.statistical = false;
    config.aggressors = {{9, 0, 0.5}};
    const double T = config.sample_interval();
    ami_link::Channel channel;
    channel.impulse.assign(static_cast<size_t>(config.row()), 0.0);
    channel.impulse[0] = 0.8 / T;
    ami_link::AggressorChannel aggressor{"single tap",
                                         std::vector<double>(channel.impulse.size(), 0.0)};
    aggressor.impulse[static_cast<size_t>(config.samples_per_bit / 4)] = 0.1 / T;
    channel.aggressors = {aggressor};
    const ami_link::LinkResult r = ami_link::run_link(config, channel, tx, rx, nullptr);
    EXPECT_NEAR(r.time_domain.height, 0.75, 1e-9);
    EXPECT_EQ(r.errors, 0);
}

TEST(CrosstalkTimeDomain, MoreAggressorsThanTheReceiverTakesAreRefused) {
    const ami_test::TempFolder folder("crosstalk_test");
    const ami_link::ModelSetup tx = pass_through(folder / "tx.ami", 0);
    const ami_link::ModelSetup rx = pass_through(folder / "rx.ami", 1);
    ami_link::Channel channel;
    channel.impulse.assign(32, 0.0);
    channel.aggressors.assign(2, {"tap", std::vector<double>(32, 0.0)});
    try {
        ami_link::AggressorLanes lanes(channel, {{7, 0, 1}, {7, 0, 1}}, tx, rx, 4, 4e-11, 1e-11);
        FAIL() << "two aggressors accepted";
    } catch (const ami_link::SetupError &e) {
        EXPECT_NE(std::string(e.what()).find("at most 1 aggressors"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Max_Init_Aggressors"), std::string::npos);
    }
}

// The two-lane 8-port file of tools/make_crosstalk_touchstone.py: lane 0
// from ports 1,2 to 5,6 (10 dB at 5 GHz), lane 1 from 3,4 to 7,8 (20 dB);
// far-end coupling from lane 0's input into lane 1's output, 0.05 j f/5GHz
// times the line (46.0206 dB at 5 GHz), near-end from lane 0's output
// side, 0.02 (1 - H^2) (34.0583 dB), both behind a 100 ps lead.
TEST(CrosstalkTouchstone, PortsChooseTheVictimAndTheAggressorsOfAnEightPortFile) {
    constexpr double T = 100e-12 / 32;
    ami_link::TouchstonePorts ports;
    ports.victim_given = true;
    ports.victim = {3, 4, 7, 8};
    ports.aggressors = {{1, 2}, {5, 6}};
    const ami_link::Channel c =
        ami_link::touchstone_channel(kData + "/two_lanes.s8p", ports, T, 8192, 5e9);
    EXPECT_NEAR(c.loss_at_nyquist_db, 20.0, 1e-6);
    EXPECT_EQ(c.ports, (std::vector<int>{3, 4, 7, 8}));
    ASSERT_EQ(c.aggressors.size(), 2u);
    EXPECT_EQ(c.aggressors[0].description, "ports 1,2");
    // Measured on the impulse responses the transform gives, within 0.1 dB:
    // the near end's flat response rings at the band's edge, and what of
    // that falls before its 100 ps lead is cut off.
    EXPECT_NEAR(ami_link::loss_db_at(c.aggressors[0].impulse, T, 5e9), 46.0206, 0.1);
    EXPECT_NEAR(ami_link::loss_db_at(c.aggressors[1].impulse, T, 5e9), 34.0583, 0.1);
    EXPECT_NEAR(ami_link::loss_db_at(c.impulse, T, 5e9), 20.0, 0.05);

    ports.victim = {1, 2, 5, 6};
    ports.aggressors.clear();
    EXPECT_NEAR(ami_link::touchstone_channel(kData + "/two_lanes.s8p", ports, T, 8192, 5e9)
                    .loss_at_nyquist_db,
                10.0, 1e-6);
}

// A 4-port file of two uncoupled lines: --ports names the pairs the port
// order would, and gives the same 16 dB line.
TEST(CrosstalkTouchstone, PortsOfAFourPortFileAsThePortOrderPairsThem) {
    constexpr double T = 100e-12 / 32;
    struct Case {
        const char *file;
        ami_link::LanePorts victim;
    } cases[] = {{"lossy_odd_even_ri.s4p", {1, 2, 3, 4}},
                 {"lossy_sequential_ri.s4p", {1, 3, 2, 4}},
                 // Both lines turned round: the same line from its other end.
                 {"lossy_sequential_ri.s4p", {2, 4, 1, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ami_link::TouchstonePorts ports;
        ports.victim_given = true;
        ports.victim = c.victim;
        EXPECT_NEAR(ami_link::touchstone_channel(kData + "/" + c.file, ports, T, 4096, 5e9)
                        .loss_at_nyquist_db,
                    16.0, 1e-6);
    }
}

struct LinkRun {
    int status = -1;
    std::string out, err;
    json report;
};

LinkRun ami_link(const std::string &args) {
    const ami_test::TempFolder folder("crosstalk_test");
    const fs::path out = folder / "out";
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' --out '" + out.string() + "' " + args + " 2>'" +
                                (folder / "stderr").string() + "'";
    LinkRun run;
    ami_test::CommandOutput result = ami_test::run_command(command);
    run.out = std::move(result.output);
    run.status = result.status;
    std::ifstream err(folder / "stderr");
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::ifstream report(out / "report.json");
    if (report)
        run.report = json::parse(report, nullptr, false);
    return run;
}

TEST(CrosstalkOptions, BadPortListsAreRefusedWithAClearMessage) {
    const std::string s4p = "--channel " + kData + "/lossy_odd_even_ri.s4p ";
    const std::string s8p = "--channel " + kData + "/two_lanes.s8p ";
    struct Case {
        std::string args, message;
    } cases[] = {
        {s4p + "--ports 1,2,3", "--ports 1,2,3: 3 ports, where the victim needs four"},
        {s4p + "--ports 1,2,3,4,5", "5 ports, where the victim needs four"},
        {s4p + "--ports 1,2,3,9", "port 9 is not in the file, whose ports are 1 to 4"},
        {s4p + "--ports 1,1,3,4", "--ports 1,1,3,4: port 1 is used twice"},
        {s4p + "--ports 1,x,3,4", "\"x\" is not a port number"},
        {s4p + "--ports 0,2,3,4", "\"0\" is not a port number"},
        {s4p + "--ports 1,,3,4", "\"\" is not a port number"},
        {s8p + "--ports 3,4,7,8 --aggressor-ports 1,3", "port 3 is used twice"},
        {s8p + "--ports 3,4,7,8 --aggressor-ports 1", "1 ports, where an aggressor needs two"},
        {s8p + "--aggressor-ports 5,6,7", "3 ports, where an aggressor needs two"},
        {"--channel " + kData + "/lossy_ri_v1.s2p --ports 1,2,3,4",
         "a 2-port file holds one single-ended line"},
        {"--ports 1,2,3,4", "--ports chooses a Touchstone file's ports; without --channel"},
        {"--aggressor-ports 1,2", "without --channel there is none"},
        {s4p + "--ports 1,2,3,4 --port-order sequential", "--port-order beside it"},
        {"--aggressor-prbs 9", "without --aggressor-ports or --aggressor-impulse there is none"},
        {s8p + "--ports 3,4,7,8 --aggressor-ports 1,2 --aggressor-prbs 10",
         "PRBS order must be 7, 9, 15, 23 or 31, not 10"},
        {s8p + "--ports 3,4,7,8 --aggressor-ports 1,2 --aggressor-amplitude 11",
         "amplitude must be between 0 and 10"},
        {s8p + "--ports 3,4,7,8 --aggressor-ports 1,2 --aggressor-ports 5,6 "
               "--aggressor-start 1 --aggressor-start 2 --aggressor-start 3",
         "--aggressor-start is given 3 times for 2 aggressors"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const LinkRun run = ami_link("--flow statistical " + c.args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.report.is_null());
    }
}

TEST(CrosstalkOptions, NineAggressorsAreMoreThanTheReceiverTakes) {
    std::string args = "--flow statistical";
    for (int k = 0; k < 9; ++k)
        args += " --aggressor-impulse " + kExamples + "/line_12db_impulse.txt";
    const LinkRun run = ami_link(args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("takes at most 8 aggressors in AMI_Init (Max_Init_Aggressors"),
              std::string::npos)
        << run.err;
}

// An impulse-file aggressor's pattern as given, whole numbers written with
// an exponent as the other whole-number options take them.
TEST(CrosstalkOptions, AnImpulseAggressorsPatternAsGiven) {
    const LinkRun run = ami_link("--flow statistical --aggressor-impulse " + kExamples +
                                 "/line_12db_impulse.txt --aggressor-start 1e5 --aggressor-prbs "
                                 "3.1e1 --aggressor-amplitude 0.25");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("aggressor 1: impulse file " + kExamples +
                           "/line_12db_impulse.txt, PRBS31 from bit 100000, amplitude 0.25"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.report["crosstalk"]["aggressors"][0]["start_bit"], 100000);
}

// Without --ports a file of four ports or more says which ports its port
// order took, an 8-port file its first four.
TEST(CrosstalkOptions, ThePortsTakenWithoutPortsArePrinted) {
    struct Case {
        std::string args, line;
        std::vector<int> ports;
    } cases[] = {
        {"--channel " + kData + "/lossy_odd_even_ri.s4p",
         "(4 ports, odd/even ports, in 1,2 out 3,4); loss at 5 GHz: 16.00 dB",
         {1, 2, 3, 4}},
        {"--channel " + kData + "/lossy_sequential_ri.s4p --port-order sequential",
         "(4 ports, sequential ports, in 1,3 out 2,4); loss at 5 GHz: 16.00 dB",
         {1, 3, 2, 4}},
        {"--channel " + kData + "/two_lanes.s8p",
         "(8 ports, odd/even ports, in 1,2 out 3,4)",
         {1, 2, 3, 4}},
        {"--channel " + kData + "/two_lanes.s8p --ports 1,2,5,6",
         "(8 ports, in 1,2 out 5,6); loss at 5 GHz: 10.00 dB",
         {1, 2, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const LinkRun run = ami_link("--flow statistical " + c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        EXPECT_EQ(run.report["channel"]["ports"], json(c.ports));
        EXPECT_FALSE(run.report.contains("crosstalk"));
    }
}

// The ports used on the console and in report.json, each aggressor's
// pattern with its defaults, and its crosstalk in the statistical eye.
TEST(CrosstalkOptions, PortsAndAggressorsArePrintedAndReported) {
    const LinkRun run = ami_link("--flow statistical --channel " + kData +
                                 "/two_lanes.s8p --ports 3,4,7,8 --aggressor-ports 1,2 "
                                 "--aggressor-ports 5,6 --aggressor-amplitude 0.5 "
                                 "--aggressor-amplitude 2");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(8 ports, in 3,4 out 7,8); loss at 5 GHz: 20.00 dB"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("aggressor 1: ports 1,2, PRBS15 from bit 9973, amplitude 0.5"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("aggressor 2: ports 5,6, PRBS15 from bit 19946, amplitude 2"),
              std::string::npos)
        << run.out;
    ASSERT_TRUE(run.report.is_object());
    EXPECT_EQ(run.report["channel"]["ports"], json({3, 4, 7, 8}));
    const json &aggressors = run.report["crosstalk"]["aggressors"];
    ASSERT_EQ(aggressors.size(), 2u);
    EXPECT_EQ(aggressors[1]["channel"], "ports 5,6");
    EXPECT_EQ(aggressors[1]["prbs"], 15);
    EXPECT_EQ(aggressors[1]["start_bit"], 19946);
    EXPECT_EQ(aggressors[1]["amplitude"], 2.0);
    // The report's own pulses give the eye's crosstalk: with the
    // aggressors' pulses taken out, the statistical eye of the victim's
    // pulse alone is higher, and the peak distortions are those of the
    // pulses at the data instant.
    const std::vector<double> victim = run.report["pulse_responses"]["channel_tx_rx"];
    std::vector<std::vector<double>> pulses;
    for (const json &a : aggressors)
        pulses.push_back(a["pulse_channel_tx_rx"].get<std::vector<double>>());
    const ami_link::EyeFigures with = ami_link::statistical_eye(victim, 32, 1e-12, pulses);
    EXPECT_NEAR(run.report["statistical"]["eye_height_v"].get<double>(), with.height, 1e-9);
    size_t peak = 0;
    for (size_t i = 0; i < victim.size(); ++i)
        if (std::fabs(victim[i]) > std::fabs(victim[peak]))
            peak = i;
    const double instant = static_cast<double>(peak) + with.phase_ui * 32;
    for (size_t k = 0; k < pulses.size(); ++k) {
        double sum = 0;
        for (double x = std::fmod(instant, 32.0); x <= static_cast<double>(pulses[k].size() - 1);
             x += 32) {
            const size_t i = static_cast<size_t>(x);
            const double w = x - static_cast<double>(i);
            const double next = i + 1 < pulses[k].size() ? pulses[k][i + 1] : 0.0;
            sum += std::fabs(pulses[k][i] + w * (next - pulses[k][i]));
        }
        EXPECT_NEAR(aggressors[k]["peak_distortion_v"].get<double>(), 0.5 * sum, 1e-12);
    }
}

} // namespace
