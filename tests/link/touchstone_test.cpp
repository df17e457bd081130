// Touchstone channels: every encoding of a closed-form channel reads the
// same, the responses match their closed forms, a channel's figures and
// warnings reach the console, the report and a sweep's rows, and bad files
// name their line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/channel/touchstone.h"
#include "link/channel/touchstone_causality.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ami_link::Cx;
using ami_link::PortOrder;
using nlohmann::json;
using namespace std::string_literals;

const std::string kData = AMI_TOUCHSTONE_DIR;
constexpr double kT = 3.125e-12;
constexpr double kPi = 3.14159265358979323846;

// A 2-port of a matched line whose S21 and S12 are through(f), at 0.1 to
// 30 GHz in steps of 0.1 GHz.
template <class Through> void write_two_port(const fs::path &file, Through through) {
    std::ofstream out(file);
    out.precision(17);
    out << "# GHz S RI R 50\n";
    for (int k = 1; k <= 300; ++k) {
        const double f = 0.1e9 * k;
        const Cx s21 = through(f);
        out << f / 1e9 << " 0 0 " << s21.real() << " " << s21.imag() << " " << s21.real() << " "
            << s21.imag() << " 0 0\n";
    }
}

// An S21 that arrives before it leaves: the whole pulse lies at negative
// times, all of its energy before the main arrival.
Cx advance(double f) { return std::exp(Cx(0, 2 * kPi * f * 300e-12)); }

const char kAdvanceWarning[] = "100.0 % of the channel's energy comes before its main arrival "
                               "(more than 1 %): the file's data may not be causal";

struct LinkRun {
    int status = -1;
    std::string output; // standard output and error
};

LinkRun ami_link(const std::string &args) {
    LinkRun run;
    const std::string command =
        std::string("timeout 120 '") + AMI_LINK + "' --kit '" + AMI_KIT_DIR + "' " + args + " 2>&1";
    ami_test::CommandOutput result = ami_test::run_command(command);
    run.output = std::move(result.output);
    run.status = result.status;
    return run;
}

json read_json(const fs::path &file) {
    std::ifstream in(file);
    return json::parse(in);
}

// The causal lossy line of tools/make_touchstone.py: exp(-a (j x)^0.5 -
// b (j x)^0.9) behind 400 ps, x = f / 5 GHz, with 6.4 dB and 9.6 dB at x = 1.
Cx lossy(double f) {
    const double neper_db = 20 / std::log(10.0);
    const double a = 6.4 / (neper_db * std::cos(kPi / 4));
    const double b = 9.6 / (neper_db * std::cos(0.45 * kPi));
    const Cx jx(0, f / 5e9);
    return std::exp(-a * std::pow(jx, 0.5) - b * std::pow(jx, 0.9)) *
           std::exp(Cx(0, -2 * kPi * f * 400e-12));
}

// Every encoding of the lossy line: 2-ports in RI, MA and DB, versions 1.1
// and 2.0, and 4-ports of both port orders.
TEST(TouchstoneTest, EveryEncodingReadsTheSameResponse) {
    struct File {
        std::string name;
        PortOrder order;
    };
    std::vector<File> files;
    for (const char *fmt : {"ri", "ma", "db"})
        for (const char *v : {"v1", "v2"})
            files.push_back({std::string("lossy_") + fmt + "_" + v + ".s2p", PortOrder::kOddEven});
    for (const char *fmt : {"ri", "db"}) {
        files.push_back({std::string("lossy_odd_even_") + fmt + ".s4p", PortOrder::kOddEven});
        files.push_back({std::string("lossy_sequential_") + fmt + ".s4p", PortOrder::kSequential});
    }
    for (const File &file : files) {
        const ami_link::Touchstone t = ami_link::read_touchstone(kData + "/" + file.name);
        const ami_link::Differential d = ami_link::differential(t, file.order);
        ASSERT_EQ(d.freq_hz.size(), 300u) << file.name;
        EXPECT_EQ(t.ports,
                  file.name.back() == 'p' && file.name[file.name.size() - 2] == '4' ? 4 : 2);
        for (size_t k = 0; k < d.freq_hz.size(); k += 7) {
            EXPECT_NEAR(d.freq_hz[k], 100e6 * static_cast<double>(k + 1), 1e-3) << file.name;
            const Cx expected = lossy(d.freq_hz[k]);
            EXPECT_NEAR(std::abs(d.sdd21[k] - expected), 0.0, 1e-8 * std::abs(expected) + 1e-12)
                << file.name << " at " << d.freq_hz[k];
            EXPECT_LT(std::abs(d.sdd11[k]), 1e-9) << file.name;
        }
        const ami_link::Channel channel =
            ami_link::touchstone_channel(kData + "/" + file.name, file.order, kT, 8192, 5e9);
        EXPECT_NEAR(channel.loss_at_nyquist_db, 16.0, 0.01) << file.name;
        EXPECT_FALSE(channel.causality_warning) << file.name;
        EXPECT_TRUE(channel.warnings.empty()) << file.name;
    }
    // The same impulse response from every encoding.
    const auto first = ami_link::touchstone_channel(kData + "/lossy_ri_v1.s2p", PortOrder::kOddEven,
                                                    kT, 4096, 5e9);
    for (const File &file : files) {
        const auto other =
            ami_link::touchstone_channel(kData + "/" + file.name, file.order, kT, 4096, 5e9);
        double peak = 0;
        for (double v : first.impulse)
            peak = std::max(peak, std::fabs(v));
        for (size_t i = 0; i < first.impulse.size(); ++i)
            ASSERT_NEAR(other.impulse[i], first.impulse[i], 1e-6 * peak) << file.name << " " << i;
    }
}

// A matched line is a delayed pulse of unit area; an RC low-pass behind a
// delay tau has the step response 1 - exp(-(t - tau) / RC).
TEST(TouchstoneTest, ClosedFormResponses) {
    const auto line = ami_link::touchstone_channel(kData + "/matched_line_ma_v1.s2p",
                                                   PortOrder::kOddEven, kT, 4096, 5e9);
    size_t peak = 0;
    double area = 0;
    for (size_t i = 0; i < line.impulse.size(); ++i) {
        area += line.impulse[i] * kT;
        if (std::fabs(line.impulse[i]) > std::fabs(line.impulse[peak]))
            peak = i;
    }
    EXPECT_NEAR(static_cast<double>(peak) * kT, 300e-12, kT);
    EXPECT_NEAR(area, 1.0, 0.01);

    const auto rc =
        ami_link::touchstone_channel(kData + "/rc_db_v2.s2p", PortOrder::kOddEven, kT, 4096, 5e9);
    // The file ends at 30 GHz, where the RC still passes a quarter: the
    // window above it slows the step by up to 6 % of its height.
    double step = 0;
    for (size_t i = 0; i < 400; ++i) {
        step += rc.impulse[i] * kT;
        const double t = (static_cast<double>(i) + 0.5) * kT - 100e-12;
        if (t > 30e-12) {
            EXPECT_NEAR(step, 1 - std::exp(-t / 20e-12), 0.06) << i;
        }
    }
    EXPECT_NEAR(step, 1.0, 0.01);
    EXPECT_FALSE(rc.causality_warning);
}

TEST(TouchstoneTest, AnAdvanceDrawsTheCausalityWarning) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / "advance.s2p";
    write_two_port(file, advance);
    const ami_link::Channel channel =
        ami_link::touchstone_channel(file.string(), PortOrder::kOddEven, kT, 4096, 5e9);
    EXPECT_TRUE(channel.causality_warning) << channel.energy_before_arrival;
    EXPECT_EQ(channel.warnings, std::vector<std::string>{kAdvanceWarning});
}

// The loss at the Nyquist frequency is the file's own figure, also where
// the file shows a gain (|S21| = 1.2: -20 log10 1.2 = -1.5836249 dB).
TEST(TouchstoneTest, LossAtNyquistIsTheFilesOwnFigure) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / "gain.s2p";
    write_two_port(file, [](double f) { return std::polar(1.2, -2 * kPi * f * 200e-12); });
    const ami_link::Channel channel =
        ami_link::touchstone_channel(file.string(), PortOrder::kOddEven, kT, 4096, 5e9);
    EXPECT_NEAR(channel.loss_at_nyquist_db, -1.5836249209524964, 1e-12);
}

// Non-reciprocal data: a 2-port's through response is S21, never S12 (a
// version 1 2-port lists S11 S21 S12 S22). |S21| = 0.5 gives 6.0206 dB at
// Nyquist (-20 log10 0.5); reading S12 (0.1) would give 20 dB.
TEST(TouchstoneTest, ANonReciprocalTwoPortIsReadThroughS21) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / "one_way.s2p";
    {
        std::ofstream out(file);
        out.precision(17);
        out << "# GHz S RI R 50\n";
        for (int k = 1; k <= 300; ++k) {
            const double f = 0.1e9 * k;
            const Cx delay = std::polar(1.0, -2 * kPi * f * 200e-12);
            const Cx s21 = 0.5 * delay, s12 = 0.1 * delay;
            out << f / 1e9 << " 0 0 " << s21.real() << " " << s21.imag() << " " << s12.real() << " "
                << s12.imag() << " 0 0\n";
        }
    }
    const ami_link::Channel channel =
        ami_link::touchstone_channel(file.string(), PortOrder::kOddEven, kT, 4096, 5e9);
    EXPECT_NEAR(channel.loss_at_nyquist_db, 6.020599913279624, 1e-9);
    ASSERT_FALSE(channel.response.insertion_loss_db.empty());
    for (const double loss : channel.response.insertion_loss_db)
        EXPECT_NEAR(loss, 6.020599913279624, 1e-9);
}

// The causality warning travels with the channel: on the console, in
// report.json and in each row of a sweep over it.
TEST(TouchstoneTest, TheWarningReachesConsoleReportAndSweepRows) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / "advance.s2p";
    write_two_port(file, advance);
    const LinkRun run = ami_link("--flow statistical --channel '" + file.string() + "' --out '" +
                                 (folder / "run").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(("\n" + run.output).find(std::string("\nwarning: ") + kAdvanceWarning + "\n"),
              std::string::npos)
        << run.output;
    const json report = read_json(folder / "run" / "report.json");
    EXPECT_EQ(report["channel"]["warnings"], json::array({kAdvanceWarning}));
    EXPECT_EQ(report["channel"]["causality_warning"], true);

    const fs::path sweep = folder / "sweep.json";
    std::ofstream(sweep) << json{{"base", {{"flow", "statistical"}, {"bits", 2000}}},
                                 {"axes",
                                  {{{"name", "channel"},
                                    {"values", {file.string(), kData + "/lossy_ri_v1.s2p"}}}}}}
                                .dump();
    const LinkRun swept =
        ami_link("sweep '" + sweep.string() + "' -j 2 -o '" + (folder / "swept").string() + "'");
    ASSERT_EQ(swept.status, 0) << swept.output;
    const json rows = read_json(folder / "swept" / "sweep.json")["cases"];
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["warnings"], json::array({kAdvanceWarning}));
    EXPECT_FALSE(rows[1].contains("warnings")) << rows[1].dump();
}

struct BadFile {
    const char *label;
    const char *name;
    const char *text;
    const char *error;
};

void PrintTo(const BadFile &b, std::ostream *os) { *os << b.label; }

class TouchstoneBad : public ::testing::TestWithParam<BadFile> {};

TEST_P(TouchstoneBad, NamesFileAndLine) {
    const BadFile &b = GetParam();
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / b.name;
    std::ofstream(file) << b.text;
    try {
        ami_link::read_touchstone(file.string());
        ADD_FAILURE() << b.label << " was accepted";
    } catch (const ami_link::ChannelError &e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind(file.string() + ":", 0), 0u) << what;
        EXPECT_NE(what.find(b.error), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TouchstoneBad,
    ::testing::Values(
        BadFile{"truncated", "t.s2p", "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0\n",
                ":3: truncated"},
        BadFile{"frequency_falls", "f.s2p",
                "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n3 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 0 0 0\n",
                ":4: frequencies must increase"},
        BadFile{"values_on_a_line", "v.s2p", "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0 7\n",
                ":2: wrong number of values"},
        BadFile{"unknown_format", "u.s2p", "# GHz S XY R 50\n1 0 0 1 0 1 0 0 0\n",
                ":1: unknown option 'XY'"},
        BadFile{"odd_ports", "o.s3p", "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                ":2: the port count must be even"},
        BadFile{"not_a_number", "n.s2p", "# GHz S RI R 50\n1 0 0 1 zero 1 0 0 0\n",
                ":2: 'zero' is not a number"},
        BadFile{"no_end", "e.s2p",
                "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] "
                "21_12\n[Network Data]\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 0 0 0\n",
                "[End] missing"},
        BadFile{"count_differs", "c.s2p",
                "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] "
                "12_21\n[Number of Frequencies] 3\n[Network Data]\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 "
                "0 0 0\n[End]\n",
                "[Number of Frequencies] says 3, found 2"}),
    [](const ::testing::TestParamInfo<BadFile> &param) { return param.param.label; });

// What reading a file gives: "accepted", or the error's text.
std::string refusal(const fs::path &file) {
    try {
        ami_link::read_touchstone(file.string());
        return "accepted";
    } catch (const ami_link::ChannelError &e) {
        return e.what();
    }
}

// Files refused with the whole message a user sees (after "ami_link: "):
// the reproductions of what the reader once took, and the keywords' order.
struct Refused {
    const char *label;
    const char *name;
    std::string text;
    const char *message; // after the file's path
};

void PrintTo(const Refused &r, std::ostream *os) { *os << r.label; }

class TouchstoneRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(TouchstoneRefused, WithTheWholeMessage) {
    const Refused &r = GetParam();
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / r.name;
    std::ofstream(file, std::ios::binary) << r.text;
    EXPECT_EQ(refusal(file), file.string() + r.message);
}

const std::string kTwoPoints = "1 0 0 .5 0 .5 0 0 0\n2 0 0 .4 0 .4 0 0 0\n";
const std::string kHeader2 = "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n";

INSTANTIATE_TEST_SUITE_P(
    Files, TouchstoneRefused,
    ::testing::Values(
        Refused{"port_count_after_data", "p.s2p",
                "# GHz S RI R 50\n" + kTwoPoints + "[Number of Ports] 1000000\n",
                ":4: [Number of Ports] is a keyword of 2.0 files, which begin with [Version] 2.0"},
        Refused{"port_count_four_after_data", "p.s2p",
                "# GHz S RI R 50\n" + kTwoPoints + "[Number of Ports] 4\n",
                ":4: [Number of Ports] is a keyword of 2.0 files, which begin with [Version] 2.0"},
        Refused{"port_count_after_network_data", "p.s2p",
                kHeader2 + "[Network Data]\n" + kTwoPoints + "[Number of Ports] 4\n[End]\n",
                ":7: [Number of Ports] cannot follow [Network Data] (the order is [Version], the "
                "option line, [Number of Ports], the other keywords, [Network Data], [End])"},
        Refused{"version_not_first", "v.s2p", "# GHz S RI R 50\n[Version] 2.0\n",
                ":2: [Version] must come first"},
        Refused{"option_line_after_port_count", "o.s2p",
                "[Version] 2.0\n[Number of Ports] 2\n# GHz S RI R 50\n",
                ":2: [Number of Ports] before the option line, which follows [Version]"},
        Refused{"keyword_twice", "k.s2p",
                kHeader2 + "[Number of Frequencies] 2\n[Number of Frequencies] 2\n",
                ":5: [Number of Frequencies] given twice"},
        Refused{"values_before_network_data", "n.s2p", kHeader2 + kTwoPoints,
                ":4: values outside [Network Data]: '1 0 0 .5 0 .5 0 0 0'"},
        Refused{"option_line_after_data", "d.s2p", kTwoPoints + "# MHz S RI R 50\n",
                ":3: the option line must come before the data"},
        Refused{"end_before_network_data", "e.s2p", kHeader2 + "[End]\n",
                ":4: [End] before [Network Data]"},
        Refused{"port_count_from_a_huge_name", "x.s99999999999p", "# GHz S RI\n1 0 0\n",
                ":2: the port count must be even and at most 4096 (from the .sNp name or [Number "
                "of Ports]), not 99999999999"},
        Refused{"port_count_huge", "p.s2p",
                "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 5000\n",
                ":3: expected a port count from 1 to 4096 after [Number of Ports], not '5000'"},
        Refused{"all_frequencies_negative", "g.s2p",
                "# GHz S RI R 50\n-2 0 0 1 0 1 0 0 0\n-1 0 0 1 0 1 0 0 0\n",
                ":2: frequency -2 GHz: frequencies cannot be negative"},
        Refused{"frequency_1e300_ghz", "h.s2p",
                "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n1e300 0 0 1 0 1 0 0 0\n",
                ":3: frequency 1e300 GHz: frequencies must be at most 1e15 Hz"},
        Refused{"version_3", "v.s2p", "[Version] 3.0\n# GHz S RI R 50\n",
                ":1: version 3.0 is not read (1.x or 2.0)"},
        Refused{"version_banana", "v.s2p", "[Version] banana\n# GHz S RI R 50\n",
                ":1: expected 1.x or 2.0 after [Version], not 'banana'"},
        Refused{"s21_near_2e307", "s.s2p",
                "# GHz S RI R 50\n1 0 0 2e307 0 2e307 0 0 0\n2 0 0 1 0 1 0 0 0\n",
                ":2: S21 has a magnitude above 1000 (+60 dB), which no channel has"},
        Refused{"s12_in_db_above_60", "s.s2p", "# GHz S DB R 50\n1 0 0 -3 0 60.5 0 0 0\n",
                ":2: S12 has a magnitude above 1000 (+60 dB), which no channel has"},
        Refused{"negative_magnitude", "s.s4p",
                "# GHz S MA R 50\n1 0 0 0 0 0 0 0 0\n 0 0 0 0 0 0 -1 0\n",
                ":3: S24 has a negative magnitude, which no channel has"},
        Refused{"nul_in_a_word", "z.s2p", "# GHz S RI R 50\n1 0 0 1\0garbage 0 1 0 0 0\n"s,
                ":2: '1\\x00garbage' is not a number"},
        Refused{"word_of_a_megabyte", "w.s2p",
                "# GHz S RI R 50\n1 " + std::string(1000000, '7') + "x\n",
                ":2: '7777777777777777777777777777777777777777...' is not a number"}),
    [](const ::testing::TestParamInfo<Refused> &param) { return param.param.label; });

// What is no regular file is refused at once: a FIFO without waiting for a
// writer, a device, a folder (even one named like a Touchstone file).
TEST(TouchstoneTest, OnlyARegularFileIsRead) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path fifo = folder / "fifo.s4p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal(fifo), fifo.string() + ": a FIFO, not a Touchstone file");
    EXPECT_EQ(refusal("/dev/zero"), "/dev/zero: a device, not a Touchstone file");
    const fs::path dir = folder / "dir.s4p";
    fs::create_directory(dir);
    EXPECT_EQ(refusal(dir), dir.string() + ": a folder, not a Touchstone file");
    EXPECT_EQ(refusal(folder / "missing.s2p"),
              (folder / "missing.s2p").string() +
                  ": cannot open the Touchstone file: No such file or directory");
}

// Beyond the size cap a file is refused by its size, before it is read:
// the 300 MB and 2 GB (sparse) files that once took gigabytes.
TEST(TouchstoneTest, AFileBeyondTheSizeCapIsRefusedByItsSize) {
    const ami_test::TempFolder folder("touchstone_test");
    for (const std::uintmax_t size : {std::uintmax_t{ami_link::kMaxTouchstoneBytes} + 1,
                                      std::uintmax_t{300} << 20, std::uintmax_t{2} << 30}) {
        const fs::path file = folder / "sparse.s2p";
        { std::ofstream(file) << "# GHz S RI R 50\n"; }
        fs::resize_file(file, size);
        EXPECT_EQ(refusal(file),
                  file.string() +
                      ": larger than the 67108864 bytes (64 MiB) a Touchstone file may hold")
            << size;
    }
}

// A line beyond the line cap is refused at its line with a short message,
// without being held: one line of 50 MB.
TEST(TouchstoneTest, ALongLineIsRefusedAtItsLine) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / "long.s2p";
    {
        std::ofstream out(file);
        out << "# GHz S RI R 50\n1";
        const std::string block(1 << 20, '0');
        for (int k = 0; k < 50; ++k)
            out << block;
        out << "\n";
    }
    EXPECT_EQ(refusal(file), file.string() + ":2: a line longer than 1048576 bytes");
}

// Frequencies a hair apart read, but give no finite response: refused
// with the file's name rather than a report of NaN.
TEST(TouchstoneTest, PointsAHairApartGiveNoChannel) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path file = folder / "hair.s2p";
    std::ofstream(file) << "# Hz S RI R 50\n1e-300 0 0 1 0 1 0 0 0\n"
                        << "1.0000000000000002e-300 0 0 0 0 0 0 0 0\n";
    EXPECT_EQ(refusal(file), "accepted");
    try {
        ami_link::touchstone_channel(file.string(), PortOrder::kOddEven, kT, 4096, 5e9);
        ADD_FAILURE() << "accepted";
    } catch (const ami_link::ChannelError &e) {
        EXPECT_EQ(std::string(e.what()),
                  file.string() + ": the file's points give no finite impulse response (are two "
                                  "frequencies almost equal?)");
    }
}

// The text reader (the fuzz target's way in) reads as the file reader does.
TEST(TouchstoneTest, TextReadsAsTheFile) {
    const std::string file = kData + "/lossy_ri_v2.s2p";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ami_link::Touchstone a = ami_link::read_touchstone(file);
    const ami_link::Touchstone b = ami_link::read_touchstone_text(file, text);
    EXPECT_EQ(a.freq_hz, b.freq_hz);
    EXPECT_EQ(a.s, b.s);
    EXPECT_EQ(a.ports, b.ports);
}

// What a user sees from ami_link: one error line naming the file, exit 1,
// no report; a FIFO as a sweep's channel value stops the sweep before any
// case runs. (A timeout turns a hang into a failure.)
TEST(TouchstoneTest, AmiLinkRefusesWithOneLine) {
    const ami_test::TempFolder folder("touchstone_test");
    const fs::path fifo = folder / "fifo.s2p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path ports = folder / "p.s2p";
    std::ofstream(ports) << "# GHz S RI R 50\n" << kTwoPoints << "[Number of Ports] 1000000\n";
    const fs::path huge = folder / "s.s2p";
    std::ofstream(huge) << "# GHz S RI R 50\n1 0 0 2e307 0 2e307 0 0 0\n2 0 0 1 0 1 0 0 0\n";
    struct Case {
        fs::path file;
        std::string message;
    };
    for (const Case &c :
         {Case{fifo, ": a FIFO, not a Touchstone file"},
          Case{ports,
               ":4: [Number of Ports] is a keyword of 2.0 files, which begin with [Version] 2.0"},
          Case{huge, ":2: S21 has a magnitude above 1000 (+60 dB), which no channel has"}}) {
        const fs::path out = folder / "out";
        const LinkRun run = ami_link("--flow statistical --channel '" + c.file.string() +
                                     "' --out '" + out.string() + "'");
        EXPECT_EQ(run.status, 1 << 8) << run.output;
        EXPECT_EQ(run.output, "ami_link: " + c.file.string() + c.message + "\n");
        EXPECT_FALSE(fs::exists(out / "report.json"));
    }
    const fs::path sweep = folder / "sweep.json";
    std::ofstream(sweep) << json{{"base", {{"flow", "statistical"}, {"bits", 2000}}},
                                 {"axes",
                                  {{{"name", "channel"},
                                    {"values", {kData + "/lossy_ri_v1.s2p", fifo.string()}}}}}}
                                .dump();
    const LinkRun swept =
        ami_link("sweep '" + sweep.string() + "' -o '" + (folder / "swept").string() + "'");
    EXPECT_EQ(swept.status, 1 << 8) << swept.output;
    EXPECT_NE(swept.output.find(fifo.string() + ": a FIFO, not a Touchstone file\n"),
              std::string::npos)
        << swept.output;
    EXPECT_FALSE(fs::exists(folder / "swept" / "sweep.json"));
}

// A 2-port of |S21| = 0.5 behind 200 ps, at count points step_hz apart
// from step_hz.
void write_flat_two_port(const fs::path &file, double step_hz, int count) {
    std::ofstream out(file);
    out.precision(17);
    out << "# Hz S RI R 50\n";
    for (int k = 1; k <= count; ++k) {
        const double f = step_hz * k;
        const Cx s21 = std::polar(0.5, -2 * kPi * f * 200e-12);
        out << f << " 0 0 " << s21.real() << " " << s21.imag() << " " << s21.real() << " "
            << s21.imag() << " 0 0\n";
    }
}

// A file that ends below the Nyquist frequency (5 GHz at 10 Gb/s) says where
// it ends and what stands above it: the last point's loss, 20 log10 2 = 6.0
// dB, under a roll-off to 1.25 times the last frequency.
TEST(TouchstoneTest, AFileEndingBelowNyquistSaysWhatIsExtrapolated) {
    const ami_test::TempFolder folder("touchstone_test");
    struct Case {
        const char *name;
        double step_hz;
        int count;
        std::string warning; // empty: none
    };
    const auto text = [](const std::string &last, const std::string &end) {
        return "the file's highest frequency, " + last +
               ", is below the Nyquist frequency 5 GHz (half the bit rate): above " + last +
               " the response is extrapolated, its magnitude held at the last point's loss "
               "(6.0 dB) under a raised-cosine roll-off to zero at " +
               end +
               " and its phase continued at the last point's slope (its delay); the loss at "
               "5 GHz is the last point's";
    };
    for (const Case &c :
         {Case{"to_4.5GHz.s2p", 0.1e9, 45, text("4.5 GHz", "5.625 GHz")},
          Case{"to_60MHz.s2p", 10e6, 6, text("60 MHz", "75 MHz")},
          Case{"to_5GHz.s2p", 0.1e9, 50, ""}, Case{"to_30GHz.s2p", 0.1e9, 300, ""}}) {
        const fs::path file = folder / c.name;
        write_flat_two_port(file, c.step_hz, c.count);
        const ami_link::Channel channel =
            ami_link::touchstone_channel(file.string(), PortOrder::kOddEven, kT, 4096, 5e9);
        // (A file cut at a few GHz also rings ahead of its arrival, which
        // the causality warning may add.)
        std::vector<std::string> coverage;
        for (const std::string &w : channel.warnings)
            if (w.rfind("the file's highest frequency", 0) == 0)
                coverage.push_back(w);
        const std::vector<std::string> expected =
            c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
        EXPECT_EQ(coverage, expected) << c.name;
        if (!c.warning.empty()) {
            EXPECT_EQ(channel.warnings[0], c.warning) << c.name;
        }
        EXPECT_NEAR(channel.loss_at_nyquist_db, 6.020599913279624, 1e-9) << c.name;
    }
    // On the console, one line, and in report.json's warnings.
    const fs::path file = folder / "to_4.5GHz.s2p";
    const LinkRun run = ami_link("--flow statistical --channel '" + file.string() + "' --out '" +
                                 (folder / "run").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(("\n" + run.output).find("\nwarning: " + text("4.5 GHz", "5.625 GHz") + "\n"),
              std::string::npos)
        << run.output;
    const json report = read_json(folder / "run" / "report.json");
    ASSERT_TRUE(report["warnings"].is_array()) << report.dump();
    ASSERT_FALSE(report["warnings"].empty());
    EXPECT_EQ(report["warnings"][0], text("4.5 GHz", "5.625 GHz"));
}

// A 4-port read in the other order passes only crosstalk: the coupled lines
// of tools/make_touchstone.py give SDD21 = T - F (mean -3.2 dB up to 1 GHz)
// in their own order and N - F (-42.1 dB) in the other; the uncoupled ones
// give nothing at all in the other order.
TEST(TouchstoneTest, TheWrongPortOrderIsNamed) {
    const std::string sequential_hint = "; run with --port-order sequential";
    const auto text = [](const std::string &here, const std::string &order,
                         const std::string &there, const std::string &other,
                         const std::string &pairing) {
        return "SDD21 up to 1 GHz is " + here + " with --port-order " + order +
               ", no through path, and " + there + " with --port-order " + other +
               ": the file's ports look paired " + pairing + "; run with --port-order " + other;
    };
    struct Case {
        const char *file;
        PortOrder order;
        std::string warning; // empty: none
    };
    const std::string odd_even = "odd/even (1 to 3, 2 to 4)",
                      sequential = "sequentially (1 to 2, 3 to 4)";
    for (const Case &c : {Case{"coupled_odd_even_ri.s4p", PortOrder::kOddEven, ""},
                          Case{"coupled_odd_even_ri.s4p", PortOrder::kSequential,
                               text("-42.1 dB", "sequential", "-3.2 dB", "odd-even", odd_even)},
                          Case{"coupled_sequential_ri.s4p", PortOrder::kSequential, ""},
                          Case{"coupled_sequential_ri.s4p", PortOrder::kOddEven,
                               text("-42.1 dB", "odd-even", "-3.2 dB", "sequential", sequential)},
                          Case{"lossy_odd_even_ri.s4p", PortOrder::kSequential,
                               text("-inf dB", "sequential", "-3.2 dB", "odd-even", odd_even)},
                          Case{"lossy_ri_v1.s2p", PortOrder::kSequential, ""}}) {
        const ami_link::Touchstone t = ami_link::read_touchstone(kData + "/" + c.file);
        EXPECT_EQ(ami_link::port_order_warning(t, c.order), c.warning)
            << c.file << " " << static_cast<int>(c.order);
    }
    const ami_test::TempFolder folder("touchstone_test");
    const LinkRun run =
        ami_link("--flow statistical --channel '" + kData + "/coupled_sequential_ri.s4p' --out '" +
                 (folder / "run").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(("\n" + run.output)
                  .find("\nwarning: " +
                        text("-42.1 dB", "odd-even", "-3.2 dB", "sequential", sequential) + "\n"),
              std::string::npos)
        << run.output;
}

// The minimum phase of a magnitude, against closed forms on a 64-point
// grid: h = [1, -0.5] is minimum phase (its zero at z = 0.5), so |H| with
// no phase gives H = 1 - 0.5 e^{-jw} back; [-0.5, 1] has the same
// magnitude and the same minimum-phase response.
TEST(TouchstoneTest, TheMinimumPhaseOfAMagnitude) {
    constexpr size_t kPoints = 64, kBins = kPoints / 2 + 1;
    std::vector<Cx> magnitude(kBins), minimum(kBins), maximum(kBins);
    for (size_t k = 0; k < kBins; ++k) {
        const Cx z = std::polar(1.0, -2 * kPi * static_cast<double>(k) / kPoints);
        minimum[k] = 1.0 - 0.5 * z;
        maximum[k] = -0.5 + z;
        magnitude[k] = std::abs(minimum[k]);
    }
    for (const std::vector<Cx> *given : {&magnitude, &maximum}) {
        const std::vector<Cx> found = ami_link::minimum_phase_spectrum(*given, kPoints);
        ASSERT_EQ(found.size(), kBins);
        for (size_t k = 0; k < kBins; ++k)
            EXPECT_NEAR(std::abs(found[k] - minimum[k]), 0.0, 1e-10) << k;
    }
}

// The share off the minimum phase, best aligned in delay: zero for a
// minimum-phase response behind 37.3 samples; for the maximum-phase [-0.5,
// 1] the least of sum |H - H_min e^{-jwt}|^2 / sum |H|^2 over delays t, from
// a plain scan of t in steps of 1e-4 sample.
TEST(TouchstoneTest, TheShareOffTheMinimumPhase) {
    constexpr size_t kPoints = 64, kBins = kPoints / 2 + 1;
    const double bin_hz = 1.0 / kPoints; // a sample interval of 1 s
    std::vector<Cx> delayed(kBins), maximum(kBins);
    auto weight = [&](size_t k) { return k == 0 || k + 1 == kBins ? 1.0 : 2.0; };
    for (size_t k = 0; k < kBins; ++k) {
        const double w = 2 * kPi * static_cast<double>(k) / kPoints;
        delayed[k] = (1.0 - 0.5 * std::polar(1.0, -w)) * std::polar(1.0, -w * 37.3);
        maximum[k] = -0.5 + std::polar(1.0, -w);
    }
    // Compared below the last bin, which a real response would hold real.
    EXPECT_NEAR(ami_link::minimum_phase_difference(delayed, kPoints, bin_hz, 1.0, 0.45), 0.0, 1e-8);
    double least = 1e300;
    for (double t = -3; t <= 3; t += 1e-4) {
        double off = 0, energy = 0;
        for (size_t k = 0; k < kBins; ++k) {
            const double w = 2 * kPi * static_cast<double>(k) / kPoints;
            const Cx h_min = (1.0 - 0.5 * std::polar(1.0, -w)) * std::polar(1.0, -w * t);
            off += weight(k) * std::norm(maximum[k] - h_min);
            energy += weight(k) * std::norm(maximum[k]);
        }
        least = std::min(least, off / energy);
    }
    EXPECT_NEAR(ami_link::minimum_phase_difference(maximum, kPoints, bin_hz, 1.0, 0.5), least,
                1e-6);
    EXPECT_GT(least, 0.2);
}

// A lossy magnitude with a linear phase (a pure delay) has little energy
// before its arrival, but its phase is no causal channel's: the warning
// names the share and the threshold. The causal line of the same magnitude
// is minimum phase behind its delay.
TEST(TouchstoneTest, ALinearPhaseFileDrawsTheCausalityWarning) {
    const ami_link::Channel linear = ami_link::touchstone_channel(
        kData + "/lossy_linear_phase_ri_v1.s2p", PortOrder::kOddEven, kT, 8192, 5e9);
    EXPECT_LT(linear.energy_before_arrival, ami_link::kCausalityWarning);
    EXPECT_GT(linear.minimum_phase_difference, 0.05);
    EXPECT_TRUE(linear.causality_warning);
    ASSERT_EQ(linear.warnings.size(), 1u);
    const std::string &warning = linear.warnings[0];
    const std::string tail =
        " % of the channel's energy up to 15 GHz differs from the minimum-phase response of its "
        "magnitude, best aligned in delay (more than 1 %): the file's phase is not that of a "
        "causal channel (a linear phase, a pure delay, on a lossy magnitude gives this)";
    ASSERT_GT(warning.size(), tail.size());
    EXPECT_EQ(warning.substr(warning.size() - tail.size()), tail) << warning;
    char share[16];
    std::snprintf(share, sizeof share, "%.1f", 100 * linear.minimum_phase_difference);
    EXPECT_EQ(warning.substr(0, warning.size() - tail.size()), share);

    const ami_link::Channel causal = ami_link::touchstone_channel(
        kData + "/lossy_ri_v1.s2p", PortOrder::kOddEven, kT, 8192, 5e9);
    EXPECT_LT(causal.minimum_phase_difference, 0.001);
    EXPECT_FALSE(causal.causality_warning);
    EXPECT_TRUE(causal.warnings.empty());
}

} // namespace
