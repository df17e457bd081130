// ami_link check: our kit passes, each of the faulty models the tests build
// is caught by the item it breaks, a crash is named with its model and
// call, and golden data is written and replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/channel/channel.h"
#include "link/check/checks.h"
#include "link/check/guarded_call.h"
#include "link/link_simulation.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds what one run of the command left behind: run_check fills it, find_item searches its
// report, and the tests judge the three together. The status stays -1 unless the command ended by
// a normal exit, and the report stays null when no check.json was written. In both cases the
// fields can still be read, so a test fails on its own expectation instead of crashing.
struct CheckRun {
    int status = -1;
    std::string output;
    json report;
};

// Runs the built ami_link through the shell, as a user would, so a crash in a model library cannot
// take the test process down. Standard error is folded into the output, so error lines and the
// normal text are searched in one string.
CheckRun run_check(const fs::path &kit, const fs::path &out, const std::string &extra = "") {
    CheckRun run;
    const std::string command = std::string(AMI_LINK) + " check --kit " + kit.string() + " --out " +
                                out.string() + " " + extra + " 2>&1";
    ami_test::CommandOutput result = ami_test::run_command(command);
    // With -1 there is no wait status to take apart, and the macros below must not be applied to
    // it.
    if (result.status == -1)
        return run;
    run.output = std::move(result.output);
    // A command ended by a signal has no exit code. It is given as -1, which none of the expected
    // values 0, 1 and 2 matches.
    run.status = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
    std::ifstream in(out / "check.json");
    // Parsing is told not to throw: a broken report becomes a discarded value, in which find_item
    // finds nothing.
    if (in)
        run.report = json::parse(in, nullptr, false);
    return run;
}

// A kit of one receiver model: the library under the name the .ibs gives
// it, and an .ami file with one parameter, gain, from 0.5 to 2.
fs::path faulty_kit(const ami_test::TempFolder &folder, const std::string &name,
                    const std::string &library) {
    const fs::path dir = folder.path();
    fs::copy_file(library, dir / (name + "_64.so"));
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the command reads it. The Executable line ties the library copied above to the
    // .ami file written below, so all three must use the same name.
    std::ofstream(dir / "faulty.ibs")
        << "[IBIS Ver] 7.0\n[File Name] faulty.ibs\n[File Rev] 1\n[Component] Faulty\n"
           "[Manufacturer] Tests\n[Model] "
        << name << "\nModel_type Input\n[Algorithmic Model]\nExecutable Linux_gcc_64 " << name
        << "_64.so " << name << ".ami\n[End Algorithmic Model]\n[End]\n";
    // The root of the parameter tree carries the model's name. Init_Returns_Impulse and
    // GetWave_Exists are both True, so the model declares both ways of filtering and the two can
    // be compared.
    std::ofstream(dir / (name + ".ami"))
        << "(" << name
        << "\n  (Reserved_Parameters\n"
           "    (AMI_Version (Usage Info) (Type String) (Value \"7.0\") (Description \"The "
           "version.\"))\n"
           "    (Init_Returns_Impulse (Usage Info) (Type Boolean) (Value True) (Description "
           "\"The filtered impulse.\"))\n"
           "    (GetWave_Exists (Usage Info) (Type Boolean) (Value True) (Description \"It "
           "filters.\")))\n"
           "  (Model_Specific\n"
           "    (gain (Usage In) (Type Float) (Range 1 0.5 2) (Default 1) (Description "
           "\"Gain of the model, 0.5 to 2.\"))))\n";
    return dir;
}

// The result points into the report passed in, so the CheckRun that owns it must outlive the
// pointer. It is null when the report has no models or no item matches both names, hence the
// ASSERT_NE before each use.
const json *find_item(const json &report, const std::string &model, const std::string &item) {
    if (!report.contains("models"))
        return nullptr;
    for (const json &m : report["models"])
        if (m["name"] == model)
            for (const json &i : m["items"])
                if (i["item"] == item)
                    return &i;
    return nullptr;
}

// These are matched letter for letter against the report's item names, so a renamed item must be
// renamed here too.
const std::vector<std::string> kItems = {
    "block sizes",      "clock_times room",     "oversampling",
    "Init linearity",   "Init against GetWave", "independence and repeatability",
    "parameter ranges", "both platforms",       "golden data"};

TEST(KitCheckTest, CorrectModelPassesEveryItem) {
    const ami_test::TempFolder folder("check_test");
    const fs::path kit = faulty_kit(folder, "Faulty_none", FAULTY_NONE);
    const CheckRun run = run_check(kit, kit / "out");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const std::string &item : kItems) {
        const json *i = find_item(run.report, "Faulty_none", item);
        ASSERT_NE(i, nullptr) << item;
        const std::string v = (*i)["verdict"];
        // A kit of one x86-64 library ships no i386 one and no golden data.
        if (item == "both platforms" || item == "golden data")
            EXPECT_EQ(v, "not applicable") << item;
        else
            EXPECT_EQ(v, "passes") << item << ": " << (*i)["figure"];
    }
    // The model's words one step beyond each end of gain's range, 1 % of it.
    const json *ranges = find_item(run.report, "Faulty_none", "parameter ranges");
    ASSERT_NE(ranges, nullptr);
    // The range is 1.5 wide, so 1 % is 0.015: 0.5 - 0.015 = 0.485 and 2 + 0.015 = 2.015. The whole
    // array is compared, so an extra message or another order fails as well.
    const json expected = json::parse(R"([
        {"parameter": "gain", "value": "0.485",
         "message": "**Warning** gain 0.485000 is outside 0.5 to 2; 1 is used.\n\n"},
        {"parameter": "gain", "value": "2.015",
         "message": "**Warning** gain 2.015000 is outside 0.5 to 2; 1 is used.\n\n"}])");
    EXPECT_EQ((*ranges)["messages"], expected);
    EXPECT_TRUE(fs::exists(kit / "out" / "check.html"));
}

// The figure is a piece of text to be found in the report, not the whole of it, while the verdict
// must match exactly.
struct Fault {
    const char *model, *library, *item, *verdict, *figure;
};

// Named by its model in the test listing.
void PrintTo(const Fault &fault, std::ostream *os) { *os << fault.model; }

class KitCheckFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(KitCheckFaultTest, IsCaughtByItsItem) {
    const Fault &f = GetParam();
    const ami_test::TempFolder folder("check_test");
    const fs::path kit = faulty_kit(folder, f.model, f.library);
    const CheckRun run = run_check(kit, kit / "out");
    // An item that differs or fails gives exit status 2, apart from 0 for a kit that passes and 1
    // for a check that could not be carried out.
    EXPECT_EQ(run.status, 2) << run.output;
    const json *i = find_item(run.report, f.model, f.item);
    ASSERT_NE(i, nullptr) << run.output;
    EXPECT_EQ((*i)["verdict"], f.verdict) << (*i)["figure"];
    // The expected words may stand in either field, so the two are searched as one string.
    const std::string said =
        (*i)["figure"].get<std::string>() + " " + (*i)["detail"].get<std::string>();
    EXPECT_NE(said.find(f.figure), std::string::npos) << said;
    // The items the fault does not touch still pass.
    for (const char *other : {"parameter ranges", "Init linearity"}) {
        const json *o = find_item(run.report, f.model, other);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ((*o)["verdict"], "passes") << other << ": " << (*o)["figure"];
    }
}

// The last argument names each test by its model without the seven characters of "Faulty_", so
// Faulty_block_size is listed as block_size. A model added here needs that prefix.
INSTANTIATE_TEST_SUITE_P(
    Faults, KitCheckFaultTest,
    ::testing::Values(Fault{"Faulty_global_state", FAULTY_GLOBAL_STATE,
                            "independence and repeatability", "differs",
                            "interleaved with a second instance: output off by"},
                      Fault{"Faulty_block_size", FAULTY_BLOCK_SIZE, "block sizes", "differs",
                            "1 sample: output off by"},
                      Fault{"Faulty_clock_overrun", FAULTY_CLOCK_OVERRUN, "clock_times room",
                            "fails", "up to 1 slot(s) past; first: the whole waveform, block 1"}),
    [](const auto &test) { return std::string(test.param.model).substr(7); });

TEST(KitCheckTest, CrashNamesTheModelAndTheCall) {
    const ami_test::TempFolder folder("check_test");
    const fs::path kit = faulty_kit(folder, "Faulty_crash", FAULTY_CRASH);
    const CheckRun run = run_check(kit, kit / "out");
    EXPECT_EQ(run.status, 2) << run.output;
    // The third AMI_GetWave of the first run in blocks: the block-size check.
    const json *i = find_item(run.report, "Faulty_crash", "block sizes");
    ASSERT_NE(i, nullptr) << run.output;
    EXPECT_EQ((*i)["verdict"], "fails");
    const std::string detail = (*i)["detail"];
    // The space after "block 3" is part of the search: without it, block 30 would match too.
    EXPECT_NE(detail.find("in Faulty_crash: AMI_GetWave, blocks of 1 sample, block 3 "),
              std::string::npos)
        << detail;
    // The checks after it ran all the same.
    const json *r = find_item(run.report, "Faulty_crash", "parameter ranges");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)["verdict"], "passes");
}

TEST(KitCheckTest, HangIsStoppedAndNamed) {
    const ami_test::TempFolder folder("check_test");
    const fs::path kit = faulty_kit(folder, "Faulty_hang", FAULTY_HANG);
    // The short limit keeps the test quick, and it shows up again as "2 s" in the expected figure
    // below.
    const CheckRun run = run_check(kit, kit / "out", "--seconds 2");
    EXPECT_EQ(run.status, 2) << run.output;
    const json *i = find_item(run.report, "Faulty_hang", "block sizes");
    ASSERT_NE(i, nullptr) << run.output;
    EXPECT_EQ((*i)["verdict"], "fails");
    EXPECT_EQ((*i)["figure"], "gave no result within 2 s in Faulty_hang: AMI_GetWave, the whole "
                              "waveform, block 1 (samples 0 to 65535)");
}

TEST(KitCheckTest, OurKitPasses) {
    const ami_test::TempFolder folder("check_test_our_kit");
    const fs::path out = folder.path();
    const CheckRun run = run_check(AMI_KIT_DIR, out);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char *model : {"Pyx_Tessaron_Tx", "Pyx_Tessaron_Rx"})
        for (const std::string &item : kItems) {
            const json *i = find_item(run.report, model, item);
            ASSERT_NE(i, nullptr) << model << " " << item;
            const std::string v = (*i)["verdict"];
            // The receiver's AMI_Init goes through its curves: not linear,
            // and it says so by having an AMI_GetWave. Without an i386
            // build beside this one there is no second platform to run.
            const bool may_not_apply =
                (item == "Init linearity" && model[13] == 'R') || item == "both platforms";
            // Only "not applicable" is excused. A verdict of "differs" or "fails" on these items
            // still reaches the expectation below. Index 13 is the first letter after
            // "Pyx_Tessaron_", R for the receiver and T for the transmitter.
            if (may_not_apply && v == "not applicable")
                continue;
            EXPECT_EQ(v, "passes") << model << " " << item << ": " << (*i)["figure"];
        }
    // Items about the kit as a whole are listed apart from those of its models, so find_item does
    // not see them.
    ASSERT_TRUE(run.report.contains("kit_items"));
    ASSERT_EQ(run.report["kit_items"].size(), 1u);
    EXPECT_EQ(run.report["kit_items"][0]["verdict"], "passes");
    // The page holds its plots inline.
    std::ifstream page(out / "check.html");
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    EXPECT_NE(html.find("<svg"), std::string::npos);
}

TEST(KitCheckTest, GoldenDataIsWrittenAndAChangeIsFound) {
    // Our transmitter alone, with golden data written here.
    const ami_test::TempFolder folder("check_test_golden");
    const fs::path kit = folder.path();
    for (const char *file : {"Pyx_Tessaron_Tx.ami", "Pyx_Tessaron_Tx_64.so"})
        fs::copy_file(fs::path(AMI_KIT_DIR) / file, kit / file);
    std::ifstream ibs_in(fs::path(AMI_KIT_DIR) / "pyx_tessaron.ibs");
    std::string ibs((std::istreambuf_iterator<char>(ibs_in)), {});
    // The cut drops everything from the receiver's heading on, including the closing [End], which
    // is why the next line adds one. The heading must match the file's spacing exactly, since a
    // failed find would keep the whole text.
    ibs = ibs.substr(0, ibs.find("[Model]           Pyx_Tessaron_Rx"));
    std::ofstream(kit / "tx.ibs") << ibs << "[End]\n";
    // Only this run is given --write-golden. The two later ones replay the file it leaves in the
    // kit's golden folder.
    const CheckRun written = run_check(kit, kit / "out", "--write-golden");
    ASSERT_EQ(written.status, 0) << written.output;
    const fs::path file = kit / "golden" / "Pyx_Tessaron_Tx.json";
    std::ifstream in(file);
    json golden = json::parse(in, nullptr, false);
    ASSERT_FALSE(golden.is_discarded());
    EXPECT_EQ(golden["format"], "ami-golden 1");
    const json &c = golden["cases"][0];
    // 64 bits of impulse response and 256 bits of waveform at 32 samples per bit.
    EXPECT_EQ(c["impulse_in"].size(), 2048u);
    EXPECT_EQ(c["wave_in"].size(), 8192u);
    EXPECT_EQ(c["wave_out"].size(), 8192u);
    // 1280 samples are 40 bits, and 8192 is not a multiple of that: six blocks make 7680 and leave
    // 512.
    EXPECT_EQ(c["block_size"], 1280);

    const CheckRun same = run_check(kit, kit / "out");
    const json *i = find_item(same.report, "Pyx_Tessaron_Tx", "golden data");
    ASSERT_NE(i, nullptr) << same.output;
    EXPECT_EQ((*i)["verdict"], "passes") << (*i)["figure"];

    // One sample of the stored output is moved while the model stays as it was, so the largest
    // deviation is the 0.25 looked for below.
    golden["cases"][0]["wave_out"][100] = golden["cases"][0]["wave_out"][100].get<double>() + 0.25;
    std::ofstream(file) << golden.dump();
    const CheckRun changed = run_check(kit, kit / "out");
    i = find_item(changed.report, "Pyx_Tessaron_Tx", "golden data");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ((*i)["verdict"], "differs");
    EXPECT_NE((*i)["figure"].get<std::string>().find("waveform by 0.25 V"), std::string::npos)
        << (*i)["figure"];
}

TEST(KitCheckTest, AFolderWithoutIbsIsOneErrorLine) {
    const ami_test::TempFolder folder("check_test_empty");
    const fs::path dir = folder.path();
    const CheckRun run = run_check(dir, dir / "out");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("no .ibs file"), std::string::npos) << run.output;
    // The command gives up before it writes a report.
    EXPECT_FALSE(fs::exists(dir / "out" / "check.json"));
}

TEST(KitCheckTest, AnOutputFolderThatCannotBeMadeIsOneErrorLine) {
    const ami_test::TempFolder folder("check_test_blocked");
    const fs::path dir = folder.path();
    // A regular file stands where a parent folder is needed, so the folder below it cannot be
    // created.
    std::ofstream(dir / "file") << "a file where the folder would go\n";
    const CheckRun run = run_check(AMI_KIT_DIR, dir / "file" / "out");
    EXPECT_EQ(run.status, 1);
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // line's prefix.
    EXPECT_EQ(run.output.rfind("ami_link check: ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// The room a strict host gives: whole bits of the block, plus the terminator.
TEST(KitCheckTest, ClockRoomCountsWholeBits) {
    // Worked through: 1280 samples of 3.125 ps last 4000 ps, 40 bits, so the room is 41. 31
    // samples last 96.875 ps, no whole bit, which leaves the terminator alone. The last case comes
    // to just under 3 bits and must still count 3, so plain truncation would give 3 slots instead
    // of 4.
    struct Case {
        long samples;
        double sample_interval, bit_time;
        long room;
    } cases[] = {{1, 3.125e-12, 100e-12, 1},
                 {31, 3.125e-12, 100e-12, 1},
                 {32, 3.125e-12, 100e-12, 2},
                 {1280, 3.125e-12, 100e-12, 41},
                 {16383, 3.125e-12, 100e-12, 512},
                 {48, 1e-12, 32e-12, 2},
                 // 3 bits at a sample interval rounded down a hair.
                 {96, 100e-12 / 32 * (1 - 1e-9), 100e-12, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(ami_check::clock_room(c.samples, c.sample_interval, c.bit_time), c.room)
            << c.samples;
}

// The check's line: three poles of 0.34 bit lose 30 log10(1 + (0.34 pi)^2)
// = 9.918 dB at half the bit rate, and its pulse response at every rate is
// the closed-form step response less itself a bit later.
TEST(KitCheckTest, LineHasItsLossAndTheSamePulseAtEveryRate) {
    ami_check::CheckSetup setup;
    EXPECT_NEAR(ami_check::line_loss_db(0.34), 9.918, 0.001);
    // Step response of three equal poles, with time in bits. It starts one bit late, so it is zero
    // up to bits = 1; at 1.34, x is 1 and the value is 1 - 2.5/e, about 0.080.
    auto step = [](double bits) {
        const double x = (bits - 1) / 0.34;
        return x <= 0 ? 0.0 : 1 - std::exp(-x) * (1 + x + x * x / 2);
    };
    for (const int spb : {16, 32, 64}) {
        const double dt = setup.bit_time / spb;
        const std::vector<double> h = ami_check::line_impulse(setup, spb, 0.34);
        ASSERT_EQ(h.size(), static_cast<size_t>(64 * spb));
        // Averaging over each sample interval adds sinc(f dt) to the loss.
        const double x = M_PI * 5e9 * dt;
        // At 16 samples per bit x is pi/32, which adds about 0.014 dB, well beyond the tolerance,
        // so the term cannot be left out.
        EXPECT_NEAR(ami_link::loss_db_at(h, dt, 5e9), 9.918 - 20 * std::log10(std::sin(x) / x),
                    0.002)
            << spb;
        const std::vector<double> pulse = ami_link::pulse_of(h, spb, dt);
        for (size_t k = 0; k < pulse.size(); ++k) {
            const double t = static_cast<double>(k) / spb;
            // Averages over whole sample intervals add up to the exact step response at the sample
            // points, so the tolerance covers rounding only, at coarse rates too.
            ASSERT_NEAR(pulse[k], step(t) - step(t - 1), 1e-12) << spb << " " << k;
        }
    }
}

} // namespace
