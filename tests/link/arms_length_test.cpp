// A model that misbehaves ends ami_link's run with one line naming the
// model, its library and the call, the status 4, and the output folder as
// it was: each fault of the small faulty models, in process and with
// --isolate; with --isolate the outputs are those of the run in process;
// in a sweep a crashing case fails alone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kModelFailed = 4;

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Our lines of standard error, those starting "ami_link: " or
// "warning: ": under the sanitizers their own reports stand beside them
// (a leak check's summary, in a child that exits as well).
std::string ours(const std::string &err) {
    std::istringstream in(err);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ami_link: ", 0) == 0 || line.rfind("warning: ", 0) == 0)
            kept += line + "\n";
    return kept;
}

struct LinkRun {
    int status = -1; // the exit status; -1 when ami_link did not exit
    std::string out, err;
};

LinkRun ami_link(const std::string &args, const fs::path &stderr_file) {
    const std::string command =
        std::string("'") + AMI_LINK + "' " + args + " 2>'" + stderr_file.string() + "'";
    const ami_test::CommandOutput result = ami_test::run_command(command);
    LinkRun run;
    run.out = result.output;
    run.status = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
    run.err = ours(read_file(stderr_file));
    return run;
}

// The kit's transmitter beside a faulty model as its receiver.
fs::path faulty_receiver_kit(const ami_test::TempFolder &folder, const char *library) {
    const fs::path kit = folder / "kit";
    fs::create_directory(kit);
    for (const char *file : {"pyx_tessaron.ibs", "Pyx_Tessaron_Tx.ami", "Pyx_Tessaron_Rx.ami",
                             "Pyx_Tessaron_Tx_64.so"})
        fs::copy_file(fs::path(AMI_KIT_DIR) / file, kit / file);
    fs::copy_file(library, kit / "Pyx_Tessaron_Rx_64.so");
    return kit;
}

std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Misbehaviour {
    const char *label;
    const char *library;
    const char *args;
    // After "ami_link: Pyx_Tessaron_Rx (LIBRARY) ", or the whole line
    // after "ami_link: " when names_library is false.
    const char *words;
    bool names_library;
};

class ModelMisbehaviourTest : public ::testing::TestWithParam<std::tuple<Misbehaviour, bool>> {};

TEST_P(ModelMisbehaviourTest, EndsTheRunNamingModelAndCall) {
    const auto &[m, isolate] = GetParam();
    const ami_test::TempFolder folder("arms_length_test");
    const fs::path kit = faulty_receiver_kit(folder, m.library);
    // An output folder that holds a file already, and one not there yet.
    const fs::path out = folder / "out", fresh = folder / "fresh" / "out";
    fs::create_directory(out);
    std::ofstream(out / "keep.txt") << "kept\n";
    const std::string common =
        "--kit '" + kit.string() + "' " + m.args + (isolate ? " --isolate" : "");
    const std::string expected =
        std::string("ami_link: ") +
        (m.names_library ? "Pyx_Tessaron_Rx (" + (kit / "Pyx_Tessaron_Rx_64.so").string() + ") "
                         : "") +
        m.words + "\n";
    for (const fs::path &target : {out, fresh}) {
        const LinkRun run = ami_link(common + " --out '" + target.string() + "'", folder / "err");
        EXPECT_EQ(run.status, kModelFailed) << run.err;
        EXPECT_EQ(run.err, expected);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(names_in(out), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(out / "keep.txt"), "kept\n");
    EXPECT_FALSE(fs::exists(folder / "fresh"));
}

INSTANTIATE_TEST_SUITE_P(
    InProcessAndIsolated, ModelMisbehaviourTest,
    ::testing::Combine(
        ::testing::Values(
            Misbehaviour{"segfault_in_init", FAULTY_INIT_CRASH, "--flow statistical",
                         "crashed in AMI_Init: signal 11 (SIGSEGV)", true},
            // The third call of the receiver's AMI_GetWave.
            Misbehaviour{"segfault_in_getwave", FAULTY_CRASH, "--bits 2000",
                         "crashed in AMI_GetWave, block 3: signal 11 (SIGSEGV)", true},
            Misbehaviour{"hang_in_getwave", FAULTY_HANG, "--bits 2000 --call-timeout 1",
                         "did not return from AMI_GetWave, block 1 within 1 s", true},
            Misbehaviour{"exit_in_init", FAULTY_INIT_EXIT, "--flow statistical",
                         "called exit(3) in AMI_Init", true},
            // The overrun's words as ami_link has always given them.
            Misbehaviour{"clock_overrun_of_200", FAULTY_WIDE_OVERRUN, "--bits 2000",
                         "Pyx_Tessaron_Rx: AMI_GetWave wrote 200 clock times past the room of "
                         "its block 1",
                         false}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Misbehaviour, bool>> &param) {
        return std::string(std::get<0>(param.param).label) +
               (std::get<1>(param.param) ? "_isolated" : "_in_process");
    });

// The report without the figures that time the run.
json untimed(json report) {
    if (report.contains("time_domain")) {
        report["time_domain"].erase("seconds");
        report["time_domain"].erase("seconds_per_sample");
    }
    return report;
}

// Our own models, a demo-like link at few bits: the same report, summary
// and plots, in process or isolated.
TEST(IsolationTest, OutputsAreThoseOfTheRunInProcess) {
    const ami_test::TempFolder folder("arms_length_test");
    const std::string args = "--kit '" + std::string(AMI_KIT_DIR) + "' --bits 4000 --out '";
    const LinkRun in_process = ami_link(args + (folder / "a").string() + "'", folder / "err_a");
    const LinkRun isolated =
        ami_link(args + (folder / "b").string() + "' --isolate", folder / "err_b");
    ASSERT_EQ(in_process.status, 0) << in_process.err;
    ASSERT_EQ(isolated.status, 0) << isolated.err;
    EXPECT_EQ(in_process.err, isolated.err);
    const json a = json::parse(read_file(folder / "a" / "report.json"));
    const json b = json::parse(read_file(folder / "b" / "report.json"));
    ASSERT_TRUE(a["time_domain"].contains("seconds_per_sample")) << "the timing fields moved";
    EXPECT_EQ(untimed(a), untimed(b));
    // The receiver adapted: the comparison covers GetWave's reports.
    EXPECT_GT(a["adaptation"].size(), 10u);
    EXPECT_EQ(names_in(folder / "a"), names_in(folder / "b"));
    for (const std::string &plot : names_in(folder / "a")) {
        if (plot.size() > 4 && plot.substr(plot.size() - 4) == ".svg") {
            EXPECT_EQ(read_file(folder / "a" / plot), read_file(folder / "b" / plot)) << plot;
        }
    }
}

// A receiver whose AMI_Init crashes at gain 2 and hangs at 0.5: the
// sweep's other cases run, those two rows are marked failed with the
// message, sweep.json and sweep.csv are written, and the sweep's status
// says cases failed.
TEST(IsolationTest, SweepCaseWithACrashingModelFailsAlone) {
    const ami_test::TempFolder folder("arms_length_test");
    const fs::path kit = faulty_receiver_kit(folder, FAULTY_GAIN_CRASH);
    std::ofstream(kit / "Pyx_Tessaron_Rx.ami", std::ios::trunc)
        << "(Pyx_Tessaron_Rx\n"
           "  (Reserved_Parameters\n"
           "    (AMI_Version (Usage Info) (Type String) (Value \"7.0\") (Description \"v\"))\n"
           "    (Init_Returns_Impulse (Usage Info) (Type Boolean) (Value True) (Description "
           "\"i\"))\n"
           "    (GetWave_Exists (Usage Info) (Type Boolean) (Value True) (Description \"g\")))\n"
           "  (Model_Specific\n"
           "    (gain (Usage In) (Type Float) (Range 1 0.5 2) (Default 1) (Description "
           "\"Gain, 0.5 to 2.\"))))\n";
    std::ofstream(folder / "sweep.json") << R"({"base": {"flow": "statistical", "prbs": 7},
               "axes": [{"name": "rx.gain", "values": [1, 2, 1.5, 0.5]}]})";
    const fs::path out = folder / "out";
    const LinkRun run =
        ami_link("--kit '" + kit.string() + "' sweep '" + (folder / "sweep.json").string() +
                     "' -o '" + out.string() + "' -j 2 --call-timeout 1",
                 folder / "err");
    const std::string crash = "Pyx_Tessaron_Rx (" + (kit / "Pyx_Tessaron_Rx_64.so").string() +
                              ") crashed in AMI_Init: signal 11 (SIGSEGV)";
    const std::string hang = "Pyx_Tessaron_Rx (" + (kit / "Pyx_Tessaron_Rx_64.so").string() +
                             ") did not return from AMI_Init within 1 s";
    EXPECT_EQ(run.status, kModelFailed) << run.err;
    EXPECT_EQ(run.err, "ami_link: case 1 (rx.gain=2) failed: " + crash +
                           "\nami_link: case 3 (rx.gain=0.5) failed: " + hang +
                           "\nami_link: 2 of 4 cases failed; the others ran\n");
    const json rows = json::parse(read_file(out / "sweep.json"))["cases"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1]["failed"], crash);
    EXPECT_EQ(rows[3]["failed"], hang);
    EXPECT_TRUE(rows[1]["statistical_eye_height_v"].is_null());
    for (const int ran : {0, 2}) {
        EXPECT_FALSE(rows[ran].contains("failed")) << rows[ran];
        EXPECT_TRUE(rows[ran]["statistical_eye_height_v"].is_number()) << rows[ran];
    }
    // The failed case has no result to resume from; the others have.
    EXPECT_EQ(names_in(out / "cases").size(), 2u);
    EXPECT_NE(read_file(out / "sweep.csv").find(",\"" + crash + "\"\n"), std::string::npos)
        << read_file(out / "sweep.csv");
}

} // namespace
