// ami_link sweep: the same rows whatever the number of workers and after an
// interrupted run is resumed; bad sweep files refused before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "link/sweep/sweep.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

using namespace ami_link;
namespace fs = std::filesystem;

// A few transmitter codes over two losses, statistical flow.
const char kSmallSweep[] = R"({
  "base": {"flow": "statistical", "prbs": 7},
  "axes": [
    {"name": "tx.Tx_Post_Tap_Ctrl", "values": [0, 15, 30]},
    {"name": "loss", "values": [10, 16]}
  ]
})";

// A fresh folder for one test, removed at its end.
ami_test::TempFolder scratch(const std::string &name) {
    return ami_test::TempFolder("ami_sweep_test_" + name);
}

fs::path write_file(const fs::path &dir, const std::string &text) {
    const fs::path file = dir / "sweep.json";
    std::ofstream(file) << text;
    return file;
}

std::string slurp(const fs::path &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run_whole(const fs::path &dir, unsigned workers) {
    const Sweep sweep = read_sweep(write_file(dir, kSmallSweep).string());
    const fs::path out = dir / "out";
    write_sweep_results(sweep, run_sweep(sweep, AMI_KIT_DIR, out.string(), workers), out.string());
    return slurp(out / "sweep.csv");
}

TEST(Sweep, CasesAreTheProductFirstAxisSlowest) {
    const ami_test::TempFolder dir = scratch("product");
    const Sweep sweep = read_sweep(write_file(dir.path(), kSmallSweep).string());
    ASSERT_EQ(sweep.cases.size(), 6u);
    EXPECT_EQ(sweep.cases[0].name, "tx.Tx_Post_Tap_Ctrl=0, loss=10");
    EXPECT_EQ(sweep.cases[1].name, "tx.Tx_Post_Tap_Ctrl=0, loss=16");
    EXPECT_EQ(sweep.cases[5].name, "tx.Tx_Post_Tap_Ctrl=30, loss=16");
    EXPECT_EQ(sweep.cases[5].link.loss_db, 16);
    EXPECT_EQ(sweep.cases[5].link.tx_settings, std::vector<std::string>{"Tx_Post_Tap_Ctrl=30"});
}

TEST(Sweep, SameRowsWithOneAndEightWorkers) {
    const ami_test::TempFolder one_dir = scratch("one"), eight_dir = scratch("eight");
    const std::string one = run_whole(one_dir.path(), 1);
    const std::string eight = run_whole(eight_dir.path(), 8);
    EXPECT_EQ(one, eight);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 7); // header and six rows
    EXPECT_TRUE(fs::file_size(eight_dir / "out/heat_map.png") > 0);
    EXPECT_TRUE(fs::exists(eight_dir / "out/heat_map.svg"));
}

TEST(Sweep, ResumedRunGivesTheSameRowsAndRunsOnlyWhatIsMissing) {
    const ami_test::TempFolder folder = scratch("resume");
    const fs::path &dir = folder.path();
    const std::string whole = run_whole(dir, 4);
    const fs::path cases = dir / "out" / "cases";
    // An interrupted run: two cases never finished, one left half written,
    // and a case file of another sweep under a reused index.
    fs::remove(cases / "case-000001.json");
    fs::remove(cases / "case-000004.json");
    std::ofstream(cases / "case-000002.json", std::ios::trunc) << "{\"index\": 2, \"na";
    std::string other = slurp(cases / "case-000003.json");
    other.replace(other.find("loss=16"), 7, "loss=99");
    std::ofstream(cases / "case-000003.json", std::ios::trunc) << other;
    // A kept case is not run again: its marked row survives.
    std::string kept = slurp(cases / "case-000000.json");
    const std::string marked = kept.replace(kept.find("\"errors\""), 8, "\"marked\"");
    std::ofstream(cases / "case-000000.json", std::ios::trunc) << marked;

    const Sweep sweep = read_sweep((dir / "sweep.json").string());
    const std::vector<nlohmann::json> rows =
        run_sweep(sweep, AMI_KIT_DIR, (dir / "out").string(), 3);
    EXPECT_TRUE(rows[0].contains("marked"));
    EXPECT_FALSE(rows[1].contains("marked"));
    // Without the marked case, the resumed sweep's rows are the whole run's.
    fs::remove(cases / "case-000000.json");
    EXPECT_EQ(run_whole(dir, 2), whole);
}

// The heat map's cells from rows worked out by hand: two heat-map axes and
// a third one that each cell takes the best over.
TEST(Sweep, HeatMapCellsAreTheBestOverOtherAxes) {
    Sweep sweep;
    sweep.axes = {{"x", {"a", "b"}}, {"y", {"1", "2"}}, {"z", {"p", "q"}}};
    sweep.heat_x = "x";
    sweep.heat_y = "y";
    std::vector<nlohmann::json> rows;
    // x, y, z, eye height (V), errors, bits compared
    const struct {
        const char *x, *y, *z;
        double height, errors, bits;
    } table[] = {{"a", "1", "p", 0.010, 0, 30000}, {"a", "1", "q", 0.020, 1, 30000},
                 {"a", "2", "p", 0.030, 0, 60000}, {"a", "2", "q", 0.005, 0, 60000},
                 {"b", "1", "p", 0.040, 30, 3000}, {"b", "1", "q", 0.001, 0, 3000}};
    for (const auto &r : table)
        rows.push_back({{"x", r.x},
                        {"y", r.y},
                        {"z", r.z},
                        {"time_domain_eye_height_v", r.height},
                        {"errors", r.errors},
                        {"bits_compared", r.bits}});
    const HeatMap height = heat_map_of(sweep, rows, "time_domain_eye_height_v");
    ASSERT_EQ(height.values.size(), 2u);
    EXPECT_DOUBLE_EQ(height.values[0][0], 0.020);
    EXPECT_DOUBLE_EQ(height.values[0][1], 0.030);
    EXPECT_DOUBLE_EQ(height.values[1][0], 0.040);
    EXPECT_TRUE(std::isnan(height.values[1][1])) << "no case of b, 2";
    EXPECT_DOUBLE_EQ(height.scale, 1e3);
    EXPECT_DOUBLE_EQ(height.errors[0][0], 1);
    EXPECT_DOUBLE_EQ(height.errors[0][1], 0);
    EXPECT_DOUBLE_EQ(height.errors[1][0], 30);
    // Lower is better: the least BER of each cell; no error counts as the
    // 95 % bound 3 / bits.
    const HeatMap ber = heat_map_of(sweep, rows, "log10_ber");
    EXPECT_FALSE(ber.higher_is_better);
    EXPECT_NEAR(ber.values[0][0], std::log10(1.0 / 30000), 1e-12); // one error beats the bound
    EXPECT_NEAR(ber.values[0][1], std::log10(3.0 / 60000), 1e-12);
    EXPECT_NEAR(ber.values[1][0], -3, 1e-12); // bound 3 / 3000 beats 30 / 3000
}

struct BadSweep {
    const char *what;
    const char *text;
    const char *message;
};

void PrintTo(const BadSweep &b, std::ostream *os) { *os << b.what; }

class BadSweepFile : public testing::TestWithParam<BadSweep> {};

// Each gives one error line naming the fault, a non-zero exit, and nothing
// in the output folder.
TEST_P(BadSweepFile, RefusedBeforeAnythingRuns) {
    const ami_test::TempFolder folder = scratch(GetParam().what);
    const fs::path &dir = folder.path();
    const fs::path file = write_file(dir, GetParam().text);
    const fs::path out = dir / "out";
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' sweep '" + file.string() + "' -o '" + out.string() + "' 2>&1";
    const ami_test::CommandOutput run = ami_test::run_command(command);
    ASSERT_NE(run.status, -1);
    const std::string &output = run.output;
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, BadSweepFile,
    testing::Values(
        BadSweep{"unknown_parameter", R"({"axes": [{"name": "tx.Tx_Bogus", "values": [1]}]})",
                 "Tx_Bogus"},
        BadSweep{"empty_axis", R"({"axes": [{"name": "loss", "values": []}]})",
                 "loss has no values"},
        BadSweep{"out_of_range",
                 R"({"axes": [{"name": "tx.Tx_Post_Tap_Ctrl", "values": [0, 9999]}]})", "9999"},
        BadSweep{"unknown_link_setting", R"({"axes": [{"name": "los", "values": [1]}]})",
                 "unknown setting los"},
        BadSweep{"not_json", "{\"axes\": [", "not a JSON object"},
        BadSweep{"no_axes", R"({"base": {"loss": 10}})", "axes"},
        BadSweep{"bad_flow", R"({"axes": [{"name": "flow", "values": ["eyes"]}]})", "flow must be"},
        BadSweep{"unknown_metric",
                 R"({"axes": [{"name": "loss", "values": [10]}],
                                 "heat_map": {"x": "loss", "metric": "eye_height"}})",
                 "no metric eye_height"},
        BadSweep{"heat_map_without_x",
                 R"({"axes": [{"name": "loss", "values": [10]}], "heat_map": {"x": ""}})",
                 "sweep.json: heat_map: x must name an axis"},
        BadSweep{"heat_map_x_is_y",
                 R"({"axes": [{"name": "loss", "values": [10]}, {"name": "bits", "values": [900]}],
                                 "heat_map": {"y": "loss"}})",
                 "sweep.json: heat_map: x and y are both loss"},
        BadSweep{"number_overflow", "{\"axes\": [\n{\"name\": \"loss\", \"values\": [10, 1e400]}]}",
                 "sweep.json:2: the number 1e400 is out of range: numbers must lie "
                 "within +-1.7976931348623157e308"},
        BadSweep{"number_text_overflow", R"({"axes": [{"name": "loss", "values": ["1e400"]}]})",
                 "sweep.json: loss: 1e400 is out of range"},
        BadSweep{"not_finite", R"({"axes": [{"name": "loss", "values": ["inf"]}]})",
                 "loss: inf is not a finite number"},
        BadSweep{"whole_number_overflow", R"({"axes": [{"name": "row-bits", "values": [1e300]}]})",
                 "row-bits: 1e+300 is out of range (at most 2147483647)"},
        BadSweep{"bits_beyond_memory",
                 R"({"base": {"bits": 1e12}, "axes": [{"name": "loss", "values": [10]}]})",
                 "case 0 (loss=10): --bits 1000000000000 at --block-bits 40 needs"},
        BadSweep{"row_bits_too_long",
                 R"({"axes": [{"name": "row-bits", "values": [256, 100000000]}]})",
                 "case 1 (row-bits=100000000): --row-bits 100000000 is too long"}),
    [](const testing::TestParamInfo<BadSweep> &p) { return std::string(p.param.what); });

// A second sweep into a folder that a running sweep holds is refused at
// once with one line naming the folder and the holder; it runs nothing.
TEST(Sweep, SecondSweepIntoAFolderInUseIsRefused) {
    const ami_test::TempFolder folder = scratch("locked");
    const fs::path file = write_file(folder.path(), kSmallSweep);
    const fs::path out = folder / "out";
    const SweepLock running(out.string());
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' sweep '" + file.string() + "' -o '" + out.string() + "' 2>&1";
    const ami_test::CommandOutput run = ami_test::run_command(command);
    ASSERT_NE(run.status, -1);
    const std::string &output = run.output;
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("ami_link: another sweep is running in " + out.string() + " (process " +
                          std::to_string(getpid()) + " on "),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(out / "cases"));
    // In the same process the lock is not shared either: a second holder
    // is refused until the first lets go.
    EXPECT_THROW(SweepLock second(out.string()), SetupError);
}

// Cases with the same models and channel share them, made once; a case
// that differs only in its line's loss shares the models, not the channel.
TEST(Sweep, DistinctModelsAndChannelsArePreparedOnce) {
    const ami_test::TempFolder dir = scratch("shared");
    const Sweep sweep = read_sweep(write_file(dir.path(), kSmallSweep).string());
    CasePreparer preparer(AMI_KIT_DIR);
    // Cases 0 and 1: Tx_Post_Tap_Ctrl=0 at losses 10 and 16; case 2:
    // Tx_Post_Tap_Ctrl=15 at loss 10.
    const PreparedCase a = preparer.prepare(sweep.cases[0]);
    const PreparedCase b = preparer.prepare(sweep.cases[1]);
    const PreparedCase c = preparer.prepare(sweep.cases[2]);
    const PreparedCase a_again = preparer.prepare(sweep.cases[0]);
    EXPECT_EQ(a.models, b.models);
    EXPECT_NE(a.models, c.models);
    EXPECT_EQ(a.channel, c.channel);
    EXPECT_NE(a.channel, b.channel);
    EXPECT_EQ(a.channel, a_again.channel);
    EXPECT_EQ(a.models, a_again.models);
    EXPECT_NE(a.models->tx.parameters.find("(Tx_Post_Tap_Ctrl 0)"), std::string::npos);
    EXPECT_NE(c.models->tx.parameters.find("(Tx_Post_Tap_Ctrl 15)"), std::string::npos);
    EXPECT_TRUE(b.link.config.statistical);
    EXPECT_FALSE(b.link.config.time_domain);
}

// The check names the lowest-numbered case that cannot run, whatever the
// number of workers that check them.
TEST(Sweep, CheckNamesTheFirstBadCaseWithAnyWorkers) {
    const ami_test::TempFolder dir = scratch("first_bad");
    const Sweep sweep =
        read_sweep(write_file(dir.path(), R"({"base": {"flow": "statistical"}, "axes": [
          {"name": "tx.Tx_Post_Tap_Ctrl", "values": [0, 1, 2, 99, 4, 98, 6, 7, 8, 97]}]})")
                       .string());
    std::vector<long> all(sweep.cases.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<long>(i);
    for (const unsigned workers : {1u, 3u, 8u}) {
        CasePreparer preparer(AMI_KIT_DIR);
        try {
            check_cases(sweep, all, preparer, workers);
            ADD_FAILURE() << "accepted with " << workers << " workers";
        } catch (const SetupError &e) {
            EXPECT_EQ(std::string(e.what()).rfind("case 3 (tx.Tx_Post_Tap_Ctrl=99): ", 0), 0)
                << workers << ": " << e.what();
        }
    }
}

} // namespace
