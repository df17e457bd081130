// The link simulator: its channels and convolution, and whole runs of
// ami_link with what they print and write, bad input included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include "link/channel/channel.h"
#include "link/convolver.h"
#include "link/link_limits.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Vec = std::vector<double>;
using nlohmann::json;

constexpr double kT = 3.125e-12; // 10 Gb/s at 32 samples per bit

TEST(LinkChannelTest, BuiltInLineHasTheLossAskedFor) {
    for (const double loss : {3.0, 10.0, 16.0, 24.0}) {
        const ami_link::Channel c = ami_link::builtin_line(loss, 5e9, 200e-12, kT, 8192);
        EXPECT_NEAR(ami_link::loss_db_at(c.impulse, kT, 5e9), loss, 0.05) << loss;
        // No loss at DC but for the tail beyond the 256 bits kept.
        EXPECT_NEAR(ami_link::loss_db_at(c.impulse, kT, 0), 0.0, 0.5) << loss;
        // Causal: nothing arrives before the flight delay.
        double before = 0, all = 0;
        for (size_t i = 0; i < c.impulse.size(); ++i) {
            all += c.impulse[i] * c.impulse[i];
            if (static_cast<double>(i) * kT < 200e-12 - kT)
                before += c.impulse[i] * c.impulse[i];
        }
        EXPECT_LT(before, 1e-12 * all) << loss;
    }
    EXPECT_THROW(ami_link::builtin_line(-1, 5e9, 0, kT, 100), ami_link::ChannelError);
}

TEST(LinkChannelTest, ImpulseFileGivesTheSameChannel) {
    const ami_link::Channel line = ami_link::builtin_line(12, 5e9, 100e-12, kT, 4096);
    const ami_test::TempFolder folder("link_test_impulse");
    const fs::path file = folder / "impulse.txt";
    ami_link::write_impulse_file(file.string(), line.impulse, kT);
    const ami_link::Channel back = ami_link::impulse_file(file.string(), kT, 4096, 5e9);
    ASSERT_EQ(back.impulse.size(), line.impulse.size());
    for (size_t i = 0; i < line.impulse.size(); ++i)
        ASSERT_NEAR(back.impulse[i], line.impulse[i], 1e-9 * std::fabs(line.impulse[i]) + 1e-3);
    // One column at the sample interval is read as it is.
    std::ofstream(file) << "# one column\n1\n2\n\n3 # three\n";
    EXPECT_EQ(ami_link::impulse_file(file.string(), kT, 5, 5e9).impulse, (Vec{1, 2, 3, 0, 0}));
}

struct BadFile {
    const char *label;
    const char *text;
    const char *error;
};

TEST(LinkChannelTest, MalformedFilesNameFileAndLine) {
    const ami_test::TempFolder folder("link_test_bad");
    const fs::path file = folder / "bad.txt";
    for (const BadFile &b :
         {BadFile{"not_a_number", "1\n2\nthree\n", ":3: 'three' is not a number"},
          BadFile{"columns_change", "0 1\n1e-12 2 3\n", ":2: expected one value"},
          BadFile{"times_fall", "0 1\n2e-12 2\n1e-12 3\n", ":3: times must increase"},
          BadFile{"too_short", "5\n", "at least two samples"}}) {
        std::ofstream(file) << b.text;
        try {
            ami_link::impulse_file(file.string(), kT, 100, 5e9);
            ADD_FAILURE() << b.label << " was accepted";
        } catch (const ami_link::ChannelError &e) {
            EXPECT_NE(std::string(e.what()).find(b.error), std::string::npos)
                << b.label << ": " << e.what();
        }
    }
    EXPECT_THROW(ami_link::impulse_file("/nonexistent/impulse.txt", kT, 10, 5e9),
                 ami_link::ChannelError);
}

// The FFT convolution equals the direct sum, whatever the blocks.
TEST(ConvolverTest, EqualsTheDirectSum) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-1, 1);
    Vec h(300), x(5000);
    for (double &v : h)
        v = u(random) * 1e11;
    for (double &v : x)
        v = u(random);
    Vec direct(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = 0;
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            s += h[k] * x[n - k];
        direct[n] = kT * s;
    }
    for (const size_t block : {size_t{1}, size_t{7}, size_t{1280}, size_t{5000}}) {
        ami_link::Convolver line(h, kT);
        Vec out;
        for (size_t at = 0; at < x.size(); at += block)
            line.push(x.data() + at, std::min(block, x.size() - at), out);
        line.flush(out);
        ASSERT_EQ(out.size(), x.size()) << block;
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(out[n], direct[n], 1e-12) << block << " " << n;
    }
}

// With a helper thread taking every other chunk, the outputs are the same
// to the bit, whatever the blocks and wherever the input ends: an odd or
// even count of chunks, a short last one or none, one still with the
// helper at the flush.
TEST(ConvolverTest, HelperGivesTheSameBits) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-1, 1);
    Vec h(300);
    for (double &v : h)
        v = u(random) * 1e11;
    // Chunks of 1200 - 300 + 1 = 901 inputs.
    for (const size_t length :
         {size_t{500}, size_t{901}, size_t{1802}, size_t{2703}, size_t{9000}, size_t{9011}}) {
        Vec x(length);
        for (double &v : x)
            v = u(random);
        for (const size_t block : {size_t{7}, size_t{901}, size_t{1280}}) {
            ami_link::Convolver plain(h, kT), helped(h, kT);
            helped.use_helper();
            Vec a, b;
            for (size_t at = 0; at < x.size(); at += block) {
                const size_t n = std::min(block, x.size() - at);
                plain.push(x.data() + at, n, a);
                helped.push(x.data() + at, n, b);
                ASSERT_GE(a.size(), b.size());
            }
            plain.flush(a);
            helped.flush(b);
            ASSERT_EQ(b.size(), x.size()) << length << " " << block;
            for (size_t n = 0; n < x.size(); ++n)
                ASSERT_EQ(a[n], b[n]) << length << " " << block << " " << n;
        }
    }
}

// ---- whole runs -------------------------------------------------------------

// A run's output folder is "out" inside a fresh folder of its own, removed
// with the run.
struct LinkRun {
    explicit LinkRun(const std::string &name)
        : folder("ami_link_test_" + name), dir(folder / "out") {}
    ami_test::TempFolder folder;
    int status = -1;
    std::string output; // standard output and error
    fs::path dir;
    json report;
};

LinkRun ami_link(const std::string &args, const std::string &name) {
    LinkRun run(name);
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' --out '" + run.dir.string() + "' " + args + " 2>&1";
    ami_test::CommandOutput result = ami_test::run_command(command);
    run.output = std::move(result.output);
    run.status = result.status;
    std::ifstream in(run.dir / "report.json");
    if (in)
        run.report = json::parse(in);
    return run;
}

// A PNG's size from its header.
std::pair<int, int> png_size(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char *>(header), 24);
    auto be = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    if (header[1] != 'P' || header[2] != 'N' || header[3] != 'G')
        return {0, 0};
    return {be(16), be(20)};
}

TEST(LinkRunTest, DefaultLinkIsErrorFreeAfterIgnoreBits) {
    const LinkRun run = ami_link("--bits 45000 --png", "default");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("loss at 5 GHz: 16.00 dB"), std::string::npos) << run.output;
    const json &td = run.report["time_domain"];
    EXPECT_EQ(td["errors"], 0) << run.output;
    EXPECT_GT(td["bits_compared"].get<long>(), 11000);
    EXPECT_GT(td["eye_height_v"].get<double>(), 0.02);
    EXPECT_GT(td["eye_width_ui"].get<double>(), 0.3);
    // The documented keys.
    for (const char *key : {"settings", "channel", "models", "pulse_responses", "statistical",
                            "time_domain", "adaptation", "plots"})
        EXPECT_TRUE(run.report.contains(key)) << key;
    for (const char *key : {"parameters_in", "parameters_out", "message", "library"})
        EXPECT_TRUE(run.report["models"]["rx"].contains(key)) << key;
    EXPECT_NEAR(run.report["channel"]["loss_at_nyquist_db"].get<double>(), 16, 0.01);
    EXPECT_EQ(
        run.report["models"]["tx"]["parameters_in"],
        "(Pyx_Tessaron_Tx (Tx_Amp 32) (Tx_Pre_Tap_Ctrl 0) (Tx_Post_Tap_Ctrl 50) (Process 0))");
    EXPECT_GT(run.report["adaptation"].size(), 1000u);
    const json &last = run.report["adaptation"].back();
    EXPECT_EQ(last["codes"].size(), 6u);
    EXPECT_EQ(last["codes"][0], td["final"]["setting"]);
    EXPECT_NE(last["report"].get<std::string>().find("(coeff(0 "), std::string::npos);
    // The plots: SVG and, as asked, PNG of each, the PNGs 1000 x 700.
    for (const char *plot :
         {"eye", "bathtub", "pulse_responses", "responses", "frequency_response", "adaptation"}) {
        EXPECT_EQ(png_size(run.dir / (std::string(plot) + ".png")), (std::pair{1000, 700})) << plot;
        EXPECT_GT(fs::file_size(run.dir / (std::string(plot) + ".svg")), 1000u) << plot;
    }
}

TEST(LinkRunTest, VeryHighLossClosesTheEye) {
    const LinkRun run = ami_link("--bits 2000 --loss 45", "closed");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.report["time_domain"]["eye_height_v"], 0.0);
    EXPECT_EQ(run.report["statistical"]["eye_height_v"], 0.0);
    EXPECT_NE(run.output.find("height 0.0 mV"), std::string::npos) << run.output;
}

// A fixed, linear-only receiver (fixed modes, no feedback taps): the
// statistical eye at a BER the time-domain run can resolve agrees with the
// time-domain eye within 10 % in height and 0.1 UI in width.
TEST(LinkRunTest, StatisticalAndTimeDomainEyesAgree) {
    const LinkRun run = ami_link("--bits 40000 --loss 6 --ber 1e-3 --rx coeff.VGA_mode=fixed --rx "
                                 "coeff.mode=off --rx CDR1.mode=fixed",
                                 "agree");
    ASSERT_EQ(run.status, 0) << run.output;
    const double hs = run.report["statistical"]["eye_height_v"];
    const double ht = run.report["time_domain"]["eye_height_v"];
    EXPECT_NEAR(hs, ht, 0.1 * ht) << run.output;
    EXPECT_NEAR(run.report["statistical"]["eye_width_ui"].get<double>(),
                run.report["time_domain"]["eye_width_ui"].get<double>(), 0.1);
}

TEST(LinkRunTest, ImpulseFileReproducesTheBuiltInLine) {
    const ami_link::Channel line = ami_link::builtin_line(12, 5e9, 200e-12, kT, 8192);
    const ami_test::TempFolder folder("link_test_line");
    const fs::path file = folder / "line.txt";
    ami_link::write_impulse_file(file.string(), line.impulse, kT);
    const LinkRun built_in = ami_link("--bits 3000 --loss 12", "builtin");
    // PNGs only when asked: they cost more than the run's other outputs.
    EXPECT_FALSE(fs::exists(built_in.dir / "eye.png"));
    EXPECT_TRUE(fs::exists(built_in.dir / "eye.svg"));
    const LinkRun from_file = ami_link("--bits 3000 --impulse '" + file.string() + "'", "file");
    ASSERT_EQ(from_file.status, 0) << from_file.output;
    for (const char *flow : {"statistical", "time_domain"})
        for (const char *figure : {"eye_height_v", "eye_width_ui"})
            EXPECT_NEAR(from_file.report[flow][figure].get<double>(),
                        built_in.report[flow][figure].get<double>(), 1e-6)
                << flow << " " << figure;
    EXPECT_EQ(from_file.report["models"]["rx"]["parameters_out"],
              built_in.report["models"]["rx"]["parameters_out"]);
}

// A Touchstone 4-port through both flows: the report and the plots name the
// file and show its frequency response.
TEST(LinkRunTest, TouchstoneChannelRunsBothFlows) {
    const std::string file = std::string(AMI_TOUCHSTONE_DIR) + "/lossy_sequential_db.s4p";
    const LinkRun run = ami_link(
        "--bits 3000 --png --channel '" + file + "' --port-order sequential", "touchstone");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("lossy_sequential_db.s4p"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("loss at 5 GHz: 16.00 dB"), std::string::npos) << run.output;
    const json &channel = run.report["channel"];
    EXPECT_EQ(channel["file"], file);
    EXPECT_EQ(channel["frequency_response"]["freq_hz"].size(), 300u);
    EXPECT_NEAR(channel["frequency_response"]["insertion_loss_db"][49].get<double>(), 16.0, 0.01)
        << "5 GHz is the 50th point";
    EXPECT_EQ(channel["causality_warning"], false);
    EXPECT_TRUE(run.report.contains("statistical"));
    EXPECT_TRUE(run.report.contains("time_domain"));
    EXPECT_EQ(png_size(run.dir / "frequency_response.png"), (std::pair{1000, 700}));
    std::ifstream page(run.dir / "report.html");
    const std::string html((std::istreambuf_iterator<char>(page)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("id=\"figure-frequency\"><svg"), std::string::npos);
}

// Bad input: one error line that names the problem, a non-zero exit, and no
// report left behind.
struct BadRun {
    const char *label;
    const char *args;
    const char *error;
};

void PrintTo(const BadRun &b, std::ostream *os) { *os << b.label; }

class LinkBadInput : public ::testing::TestWithParam<BadRun> {};

TEST_P(LinkBadInput, OneErrorLine) {
    const BadRun &b = GetParam();
    const LinkRun run = ami_link(b.args, b.label);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(b.error), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(fs::exists(run.dir / "report.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LinkBadInput,
    ::testing::Values(
        BadRun{"unknown_parameter", "--rx coeff.7=1",
               "ami_link: Pyx_Tessaron_Rx: no parameter coeff.7"},
        BadRun{"out_of_range", "--tx Tx_Post_Tap_Ctrl=64",
               "Tx_Post_Tap_Ctrl=64 is outside its Range 0 to 63"},
        BadRun{"not_listed", "--rx CDR1.mode=Auto", "CDR1/mode=Auto is not in its List"},
        BadRun{"ambiguous", "--rx mode=fixed",
               "mode is ambiguous; say which: CDR1/mode, coeff/mode"},
        BadRun{"not_an_integer", "--rx coeff.0=2.5", "coeff/0=2.5 is not of Type Integer"},
        BadRun{"not_name_value", "--tx Tx_Amp", "setting 'Tx_Amp' is not name=value"},
        BadRun{"missing_file", "--impulse /nonexistent/h.txt", "cannot open the impulse file"},
        BadRun{"bit_rate", "--bit-rate 0", "the bit rate must be between"},
        BadRun{"samples_per_bit", "--samples-per-bit 2", "samples per bit must be between"},
        BadRun{"prbs", "--prbs 8", "PRBS order must be 7, 9, 15, 23 or 31"},
        BadRun{"no_kit", "--kit /nonexistent", "no .ibs file"},
        BadRun{"missing_touchstone", "--channel /nonexistent/line.s4p",
               "cannot open the Touchstone file"},
        BadRun{"port_order", "--port-order crossed", "port order must be odd-even or sequential"},
        // Refused by size before anything is allocated, the option named.
        BadRun{"bits_beyond_memory", "--bits 1000000000000",
               "ami_link: --bits 1000000000000 at --block-bits 40 needs about"},
        BadRun{"row_bits_too_long", "--row-bits 100000000",
               "ami_link: --row-bits 100000000 is too long: the impulse response holds at most "
               "16777216 samples, --row-bits at most 524288 at 32 samples per bit"},
        BadRun{"row_bits_overflow", "--row-bits 1e18",
               "ami_link: --row-bits 1000000000000000000 is too long"},
        BadRun{"row_bits_at_1024_samples", "--row-bits 16385 --samples-per-bit 1024",
               "--row-bits at most 16384 at 1024 samples per bit"},
        BadRun{"sj_without_frequency", "--tx-sj 0.1",
               "sinusoidal jitter needs its frequency (--tx-sj-freq)"},
        BadRun{"random_jitter", "--tx-rj 0.6", "random jitter must lie between 0 and 0.5 UI"},
        BadRun{"duty_cycle", "--tx-dcd -0.1", "duty-cycle distortion must lie between"},
        BadRun{"receiver_noise", "--rx-noise -0.01",
               "the receiver's noise must lie between 0 and 1 V rms"}),
    [](const ::testing::TestParamInfo<BadRun> &param) { return param.param.label; });

// A kit whose receiver library lacks the AMI functions is refused before
// anything runs.
TEST(LinkBadKitTest, LibraryWithoutTheFunctions) {
    const ami_test::TempFolder folder("ami_link_test_broken_kit");
    const fs::path &kit = folder.path();
    for (const char *file : {"pyx_tessaron.ibs", "Pyx_Tessaron_Tx.ami", "Pyx_Tessaron_Rx.ami",
                             "Pyx_Tessaron_Tx_64.so"})
        fs::copy_file(fs::path(AMI_KIT_DIR) / file, kit / file);
    fs::copy_file(AMI_FAKE_LIBRARY, kit / "Pyx_Tessaron_Rx_64.so");
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + kit.string() +
                                "' --out '" + (kit / "out").string() + "' --bits 100 2>&1";
    const ami_test::CommandOutput run = ami_test::run_command(command);
    const std::string &output = run.output;
    EXPECT_NE(run.status, 0);
    EXPECT_NE(output.find("missing symbol AMI_Init"), std::string::npos) << output;
}

// ---- outputs as one set ----------------------------------------------------

// Whether this machine lets a test make a user and mount namespace of its
// own (unshare), where a script can mount a small or read-only filesystem
// without touching the machine's.
bool namespaces_available() { return std::system("unshare -r -m true 2>/dev/null") == 0; }

// The script's exit status, run as root of such a namespace.
int run_in_namespace(const fs::path &script) {
    return std::system(("unshare -r -m sh '" + script.string() + "'").c_str());
}

std::string slurp_file(const fs::path &file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ami_link into `out`, a word of the shell as it is (quoted by the caller).
std::string link_command(const std::string &out, const std::string &args) {
    return std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR + "' --out " + out + " " + args;
}

// The scripts' first line: under LeakSanitizer, its table of suppressed
// leaks at exit would add lines to what the run prints.
constexpr char kScriptStart[] =
    "set -e\nexport LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0\"\n";

// The folder's names (hidden ones too) and every byte of its files.
constexpr char kFolderPrint[] = "(cd \"$1\" && ls -A && cat ./*) | cksum";

// A read-only output folder: one line naming the folder and the reason,
// before the simulation (no summary, no line of the plotting library).
TEST(LinkOutputsTest, ReadOnlyFolderIsRefusedBeforeTheRun) {
    const ami_test::TempFolder folder("ami_link_test_read_only");
    const fs::path script = folder / "run.sh";
    std::ofstream(script) << kScriptStart << "d='" << folder.path().string()
                          << "'\nmkdir \"$d/disk\"\nmount -t tmpfs tmpfs \"$d/disk\"\n"
                             "mkdir \"$d/disk/out\"\nmount -o remount,ro \"$d/disk\"\n"
                             "set +e\n"
                          << link_command("\"$d/disk/out\"", "--bits 2000")
                          << " >\"$d/run.log\" 2>&1\necho $? >\"$d/status\"\n";
    if (!namespaces_available())
        GTEST_SKIP() << "no user and mount namespace here (unshare -r -m)";
    ASSERT_EQ(run_in_namespace(script), 0);
    const std::string output = slurp_file(folder / "run.log");
    EXPECT_NE(slurp_file(folder / "status"), "0\n");
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("disk/out: cannot write in the output folder: Read-only file system"),
              std::string::npos)
        << output;
}

// A disk that fills during a re-run over an older run's outputs: one line
// with the system's reason, and the folder exactly as the older run left
// it (no new plot beside the old report, no partial file, no staging
// folder); with room again, the re-run replaces the whole set.
TEST(LinkOutputsTest, FullDiskLeavesTheFolderAsItWas) {
    const ami_test::TempFolder folder("ami_link_test_full_disk");
    const fs::path script = folder / "run.sh";
    std::ofstream(script)
        << kScriptStart << "d='" << folder.path().string() << "'\nprint() { " << kFolderPrint
        << "; }\nmkdir \"$d/disk\"\nmount -t tmpfs -o size=16m tmpfs \"$d/disk\"\n"
        << link_command("\"$d/disk/out\"", "--bits 2000 --loss 16 --png")
        << " >\"$d/first.log\" 2>&1\n"
        << "print \"$d/disk/out\" >\"$d/before\"\n"
        << "room=$(df -k --output=avail \"$d/disk\" | tail -1)\n"
        << "dd if=/dev/zero of=\"$d/disk/filler\" bs=1k count=$((room - 100)) 2>/dev/null\n"
        << "set +e\n"
        << link_command("\"$d/disk/out\"", "--bits 2000 --loss 30 --png")
        << " >\"$d/second.log\" 2>&1\n"
        << "echo $? >\"$d/second.status\"\nset -e\n"
        << "print \"$d/disk/out\" >\"$d/after\"\nrm \"$d/disk/filler\"\n"
        << link_command("\"$d/disk/out\"", "--bits 2000 --loss 30 --png")
        << " >\"$d/third.log\" 2>&1\n"
        << "cp \"$d/disk/out/report.json\" \"$d/report.json\"\nls -A \"$d/disk/out\" "
           ">\"$d/names\"\n";
    if (!namespaces_available())
        GTEST_SKIP() << "no user and mount namespace here (unshare -r -m)";
    ASSERT_EQ(run_in_namespace(script), 0);
    // The short run's warning that it compares no bits comes first; the
    // failure is one line after it.
    const std::string log = slurp_file(folder / "second.log");
    const std::string second =
        log.substr(log.find("ami_link:") == std::string::npos ? 0 : log.find("ami_link:"));
    EXPECT_NE(slurp_file(folder / "second.status"), "0\n");
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << log;
    EXPECT_NE(second.find(": cannot write: No space left on device"), std::string::npos) << second;
    EXPECT_NE(second.find("disk/out/"), std::string::npos) << "names the file in place: " << second;
    EXPECT_EQ(second.find("staging"), std::string::npos) << second;
    EXPECT_EQ(slurp_file(folder / "before"), slurp_file(folder / "after"));
    ASSERT_FALSE(slurp_file(folder / "before").empty());
    const json report = json::parse(slurp_file(folder / "report.json"));
    EXPECT_NEAR(report["channel"]["loss_at_nyquist_db"].get<double>(), 30, 0.01);
    EXPECT_EQ(slurp_file(folder / "names"),
              "adaptation.png\nadaptation.svg\nbathtub.png\nbathtub.svg\neye.png\neye.svg\n"
              "frequency_response.png\nfrequency_response.svg\npulse_responses.png\n"
              "pulse_responses.svg\nreport.html\nreport.json\nresponses.png\nresponses.svg\n"
              "statistical_eye.png\nstatistical_eye.svg\n");
}

// A re-run that makes fewer plots removes the older run's others: the
// folder holds one run's set, never a mix.
TEST(LinkOutputsTest, ReRunReplacesTheWholeSet) {
    const LinkRun both = ami_link("--bits 2000 --png", "set_both");
    ASSERT_EQ(both.status, 0) << both.output;
    ASSERT_TRUE(fs::exists(both.dir / "eye.png"));
    std::ofstream(both.dir / "notes.txt") << "the user's own file stays\n";
    // A staging folder of a run that was killed goes; a live run's stays.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string killed =
        ".ami_link-staging-" + std::to_string(ended) + "-" + host + "-a1b2c3";
    const std::string live =
        ".ami_link-staging-" + std::to_string(getpid()) + "-" + host + "-d4e5f6";
    for (const std::string &name : {killed, live}) {
        fs::create_directory(both.dir / name);
        std::ofstream(both.dir / name / "eye.png") << "half a plot";
    }
    const std::string command =
        link_command("'" + both.dir.string() + "'", "--bits 2000 --flow statistical --png") +
        " 2>&1";
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(both.dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         live, "bathtub.png", "bathtub.svg", "frequency_response.png",
                         "frequency_response.svg", "notes.txt", "pulse_responses.png",
                         "pulse_responses.svg", "report.html", "report.json", "responses.png",
                         "responses.svg", "statistical_eye.png", "statistical_eye.svg"}));
}

// ---- sizes -------------------------------------------------------------------

// The most bits a refusal names is what fits: that many pass, one percent
// more do not; and a run of the default size passes on a machine of 1 GB.
TEST(LinkSizeTest, TheMostBitsNamedIsWhatFits) {
    for (const long block_bits : {1L, 40L, 4096L}) {
        ami_link::LinkSettings link;
        link.config.bits = 1000000000000;
        link.config.block_bits = block_bits;
        const double available = 8e9;
        const std::string problem = ami_link::size_problem(link, available);
        const std::string marker = "at most about ";
        const size_t at = problem.find(marker);
        ASSERT_NE(at, std::string::npos) << problem;
        const double most = std::stod(problem.substr(at + marker.size()));
        // The figure is printed to three digits: round it down.
        link.config.bits = static_cast<long>(most * 0.995);
        EXPECT_EQ(ami_link::size_problem(link, available), "") << block_bits;
        link.config.bits = static_cast<long>(most * 1.01);
        EXPECT_NE(ami_link::size_problem(link, available), "") << block_bits;
    }
    EXPECT_EQ(ami_link::size_problem(ami_link::LinkSettings{}, 1e9), "");
}

} // namespace
