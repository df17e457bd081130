// A sweep run again into the same folder reuses a stored case only when
// everything it was made from is unchanged (its settings, the kit's files,
// the channel file's content, ami_link's version), and says how many it
// reused; each row carries its warnings; sweep.json names the version.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/sweep/digest.h"
#include "link/version.h"
#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kData = AMI_TOUCHSTONE_DIR;

// Digests of the standard's own test messages.
TEST(SweepDigest, Sha256OfKnownMessages) {
    EXPECT_EQ(ami_link::sha256_of_text(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ami_link::sha256_of_text("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const ami_test::TempFolder folder("sweep_reuse_test");
    // A million 'a's: read in several pieces.
    const fs::path file = folder / "a.txt";
    std::ofstream(file, std::ios::binary) << std::string(1000000, 'a');
    EXPECT_EQ(ami_link::sha256_of_file(file.string()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(ami_link::sha256_of_file((folder / "missing").string()),
              "unreadable: No such file or directory");
    // A FIFO is not waited on.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ami_link::sha256_of_file(fifo.string()), "unreadable: not a regular file");
}

struct SweepRun {
    int status = -1;
    std::string output;
};

SweepRun sweep(const fs::path &kit, const fs::path &file, const fs::path &out) {
    const ami_test::CommandOutput run = ami_test::run_command(
        "timeout 300 '" + std::string(AMI_LINK) + "' --kit '" + kit.string() + "' sweep '" +
        file.string() + "' -j 2 -o '" + out.string() + "' 2>&1");
    return {run.status, run.output};
}

json read_json(const fs::path &file) {
    std::ifstream in(file);
    return json::parse(in);
}

std::string slurp(const fs::path &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The case files' inodes: a case run again is written anew (a new file
// renamed into place), one reused is left alone.
std::vector<ino_t> inodes(const fs::path &out, size_t count) {
    std::vector<ino_t> found;
    for (size_t i = 0; i < count; ++i) {
        struct stat info {};
        const std::string name = "case-00000" + std::to_string(i) + ".json";
        found.push_back(::stat((out / "cases" / name).c_str(), &info) == 0 ? info.st_ino : 0);
    }
    return found;
}

// The sweep of two transmitter settings over a Touchstone file, changed one
// thing at a time. The rc file's loss at 5 GHz is 10 log10(1 + (2 pi 5e9
// 20e-12)^2) = 1.4451 dB; the lossy line's is 16 dB.
TEST(SweepReuse, ACaseIsReusedOnlyWhenNothingItWasMadeFromChanged) {
    const ami_test::TempFolder folder("sweep_reuse_test");
    // A kit of our own, so that its files can change.
    const fs::path kit = folder / "kit";
    fs::create_directory(kit);
    for (const fs::directory_entry &entry : fs::directory_iterator(AMI_KIT_DIR))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), kit / entry.path().filename());
    const fs::path channel = folder / "channel.s2p";
    fs::copy_file(kData + "/lossy_ri_v1.s2p", channel);
    const fs::path file = folder / "sweep.json", out = folder / "out";
    auto write_sweep = [&](const std::string &flow, int bits) {
        std::ofstream(file) << json{
            {"base", {{"flow", flow}, {"prbs", 7}, {"bits", bits}, {"channel", channel.string()}}},
            {"axes",
             {{{"name", "tx.Tx_Post_Tap_Ctrl"},
               {"values",
                {0, 30}}}}}}.dump();
    };
    struct Step {
        const char *what;
        std::function<void()> change;
        const char *reused;
    };
    const std::vector<Step> steps = {
        {"first run", [&] { write_sweep("statistical", 2000); }, "sweep: 0 of 2 cases reused\n"},
        {"unchanged", [] {}, "sweep: 2 of 2 cases reused\n"},
        {"statistical to both flows", [&] { write_sweep("both", 2000); },
         "sweep: 0 of 2 cases reused\n"},
        {"unchanged again", [] {}, "sweep: 2 of 2 cases reused\n"},
        {"bits changed", [&] { write_sweep("both", 2500); }, "sweep: 0 of 2 cases reused\n"},
        {"the channel file's content changed",
         [&] {
             fs::copy_file(kData + "/rc_ri_v1.s2p", channel, fs::copy_options::overwrite_existing);
         },
         "sweep: 0 of 2 cases reused\n"},
        {"a model's .ami file changed",
         [&] { std::ofstream(kit / "Pyx_Tessaron_Tx.ami", std::ios::app) << "\n"; },
         "sweep: 0 of 2 cases reused\n"},
        {"unchanged at last", [] {}, "sweep: 2 of 2 cases reused\n"},
    };
    std::vector<ino_t> before;
    for (const Step &step : steps) {
        step.change();
        const SweepRun run = sweep(kit, file, out);
        ASSERT_EQ(run.status, 0) << step.what << "\n" << run.output;
        EXPECT_NE(run.output.find(step.reused), std::string::npos) << step.what << "\n"
                                                                   << run.output;
        const std::vector<ino_t> after = inodes(out, 2);
        const bool reused = std::string(step.reused).find("2 of 2") != std::string::npos;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_NE(after[i], 0u) << step.what;
            if (!before.empty()) {
                EXPECT_EQ(after[i] == before[i], reused) << step.what << ": case " << i;
            }
        }
        before = after;

        const json results = read_json(out / "sweep.json");
        EXPECT_EQ(results["version"], ami_link::version()) << step.what;
        EXPECT_EQ(results["commit"], ami_link::commit()) << step.what;
        const json &rows = results["cases"];
        ASSERT_EQ(rows.size(), 2u) << step.what;
        const std::string what = step.what;
        const bool both = what != "first run" && what != "unchanged";
        const bool rc = what == "the channel file's content changed" ||
                        what == "a model's .ami file changed" || what == "unchanged at last";
        for (const json &row : rows) {
            EXPECT_FALSE(row.contains("settings")) << step.what;
            EXPECT_EQ(row["time_domain_eye_height_v"].is_number(), both) << step.what;
            EXPECT_EQ(row["bits_compared"].is_number(), both) << step.what;
            EXPECT_NEAR(row["channel_loss_db"].get<double>(), rc ? 1.4451 : 16.0, 0.001)
                << step.what;
        }
    }
}

// A row carries the run's warnings beside the channel's, in sweep.json and
// in sweep.csv's last column: 2000 bits of the time domain compare none
// after the receiver's Ignore_Bits.
TEST(SweepReuse, EachRowCarriesItsWarnings) {
    const ami_test::TempFolder folder("sweep_reuse_test");
    const fs::path file = folder / "sweep.json", out = folder / "out";
    std::ofstream(file) << json{{"base", {{"flow", "both"}, {"prbs", 7}, {"bits", 2000}}},
                                {"axes", {{{"name", "loss"}, {"values", {10}}}}}}
                               .dump();
    const SweepRun run = sweep(AMI_KIT_DIR, file, out);
    ASSERT_EQ(run.status, 0) << run.output;
    const json row = read_json(out / "sweep.json")["cases"][0];
    ASSERT_TRUE(row.contains("warnings")) << row.dump();
    ASSERT_EQ(row["warnings"].size(), 1u) << row.dump();
    const std::string warning = row["warnings"][0];
    EXPECT_EQ(warning.rfind("no bits compared after the receiver's Ignore_Bits (", 0), 0u)
        << warning;
    const std::string csv = slurp(out / "sweep.csv");
    const std::string header = csv.substr(0, csv.find('\n'));
    EXPECT_EQ(header.substr(header.size() - std::string(",warnings").size()), ",warnings")
        << header;
    const std::string line = csv.substr(header.size() + 1);
    EXPECT_NE(line.find("\"" + warning + "\"\n"), std::string::npos) << csv;
}

} // namespace
