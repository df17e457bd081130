// The sweep's worker pool: every case run once and taken once whatever the
// number of workers, the cases a killed worker held still run, none starts
// after an error; the local engine's dearest-first order and its rows in
// index order all the same.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "link/isolation/case_workers.h"
#include "link/sweep/cases.h"
#include "tests/temp_folder.h"

namespace {

using namespace ami_link;
namespace fs = std::filesystem;

// Each run of a case appends its number to a file, one line each, so that
// what the workers ran is counted apart from what the sweep was told.
void note_run(const fs::path &log, size_t k) { std::ofstream(log, std::ios::app) << k << "\n"; }

std::map<size_t, int> runs_in(const fs::path &log) {
    std::map<size_t, int> runs;
    std::ifstream in(log);
    for (size_t k; in >> k;)
        ++runs[k];
    return runs;
}

struct Taken {
    std::map<size_t, int> times;
    std::map<size_t, CaseOutcome> outcome;
};

Taken run_pool(size_t count, unsigned workers,
               const std::function<std::string(size_t, CallWatch &)> &run) {
    Taken taken;
    run_on_workers(count, workers, 0, run, [&](size_t k, const CaseOutcome &outcome) {
        ++taken.times[k];
        taken.outcome[k] = outcome;
    });
    return taken;
}

struct PoolSize {
    size_t cases;
    unsigned workers;
};

class EveryCaseOnce : public ::testing::TestWithParam<PoolSize> {};

TEST_P(EveryCaseOnce, RunAndTakenOnceWithItsOwnResult) {
    const ami_test::TempFolder dir("ami_case_workers_once");
    const fs::path log = dir / "runs";
    const auto [count, workers] = GetParam();
    const Taken taken = run_pool(count, workers, [&](size_t k, CallWatch &) {
        note_run(log, k);
        return "case " + std::to_string(k);
    });
    const std::map<size_t, int> runs = runs_in(log);
    ASSERT_EQ(taken.times.size(), count);
    ASSERT_EQ(runs.size(), count);
    for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(runs.at(k), 1) << "case " << k;
        EXPECT_EQ(taken.times.at(k), 1) << "case " << k;
        EXPECT_EQ(taken.outcome.at(k).kind, CaseOutcome::Kind::kDone);
        EXPECT_EQ(taken.outcome.at(k).text, "case " + std::to_string(k));
    }
}

// Fewer cases than workers, as many, a few more (no case held next at the
// end), and many more (every worker holding its next case).
INSTANTIATE_TEST_SUITE_P(PoolSizes, EveryCaseOnce,
                         ::testing::Values(PoolSize{3, 8}, PoolSize{8, 8}, PoolSize{11, 8},
                                           PoolSize{1, 1}, PoolSize{40, 1}, PoolSize{97, 4}));

// A worker killed in the middle of a case: that case fails alone (it is not
// run again), the one it held next runs on another worker (or its
// replacement), once.
TEST(CaseWorkers, KilledWorkersHeldCasesStillRunOnce) {
    for (const unsigned workers : {1u, 2u, 3u}) {
        const ami_test::TempFolder dir("ami_case_workers_killed");
        const fs::path log = dir / "runs";
        const size_t count = 30, victim = 0; // case 0 goes first, its worker holds another
        const Taken taken = run_pool(count, workers, [&](size_t k, CallWatch &) {
            note_run(log, k);
            // Killed the first time only: a case run again would pass.
            if (k == victim && !fs::exists(dir / "killed")) {
                std::ofstream(dir / "killed") << getpid();
                kill(getpid(), SIGKILL);
            }
            return std::to_string(k);
        });
        const std::map<size_t, int> runs = runs_in(log);
        ASSERT_EQ(taken.times.size(), count) << workers << " workers";
        for (size_t k = 0; k < count; ++k) {
            EXPECT_EQ(runs.count(k) ? runs.at(k) : 0, 1) << "case " << k;
            EXPECT_EQ(taken.times.at(k), 1) << "case " << k;
        }
        EXPECT_EQ(taken.outcome.at(victim).kind, CaseOutcome::Kind::kModelFailed);
        EXPECT_NE(taken.outcome.at(victim).text.find("crashed outside any model call"),
                  std::string::npos)
            << taken.outcome.at(victim).text;
        for (size_t k = 1; k < count; ++k)
            EXPECT_EQ(taken.outcome.at(k).kind, CaseOutcome::Kind::kDone) << "case " << k;
    }
}

// An error that is not a model's ends the sweep: one worker, the case it
// held next is not started.
TEST(CaseWorkers, NoCaseStartsAfterAnError) {
    const ami_test::TempFolder dir("ami_case_workers_error");
    const fs::path log = dir / "runs";
    const Taken taken = run_pool(10, 1, [&](size_t k, CallWatch &) -> std::string {
        note_run(log, k);
        if (k == 0)
            throw std::runtime_error("no room");
        return std::to_string(k);
    });
    EXPECT_EQ(runs_in(log), (std::map<size_t, int>{{0, 1}}));
    ASSERT_EQ(taken.times.size(), 1u);
    EXPECT_EQ(taken.outcome.at(0).kind, CaseOutcome::Kind::kError);
    EXPECT_EQ(taken.outcome.at(0).text, "no room");
}

// The order of the cases by their settings' cost, worked out by hand:
// statistical 40 * row samples (twice with a Touchstone channel), time
// domain one per sample of the bits.
TEST(CaseWorkers, DearestCaseFirstEqualCostsInIndexOrder) {
    Sweep sweep;
    const auto add = [&](const std::string &flow, long bits, long row_bits, int samples,
                         bool touchstone) {
        SweepCase c;
        c.index = static_cast<long>(sweep.cases.size());
        c.link.flow = flow;
        c.link.config.bits = bits;
        c.link.config.row_bits = row_bits;
        c.link.config.samples_per_bit = samples;
        if (touchstone)
            c.link.touchstone_path = "line.s4p";
        sweep.cases.push_back(c);
    };
    add("statistical", 1000000, 256, 32, false); // 0: 327680
    add("time-domain", 100000, 256, 32, false);  // 1: 3200000
    add("statistical", 100000, 512, 32, false);  // 2: 655360
    add("statistical", 100000, 256, 32, true);   // 3: 655360, after 2
    add("both", 2000, 256, 16, false);           // 4: 163840 + 32000 = 195840
    add("statistical", 100000, 256, 32, false);  // 5: 327680, after 0
    add("time-domain", 100000, 256, 64, false);  // 6: 6400000
    EXPECT_EQ(case_cost(sweep.cases[4].link), 195840);
    EXPECT_EQ(dearest_first(sweep, {0, 1, 2, 3, 4, 5, 6}),
              (std::vector<long>{6, 1, 2, 3, 0, 5, 4}));
    EXPECT_EQ(dearest_first(sweep, {5, 4, 0}), (std::vector<long>{5, 0, 4}));
}

std::string slurp(const fs::path &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cases whose cost falls with their index run in another order than their
// rows: the rows still come in index order, each with its own case.
TEST(CaseWorkers, RowsInIndexOrderWhateverTheRunOrder) {
    const ami_test::TempFolder dir("ami_case_workers_rows");
    std::ofstream(dir / "sweep.json") << R"({
      "base": {"flow": "statistical", "prbs": 7},
      "axes": [{"name": "row-bits", "values": [64, 128, 256]},
               {"name": "loss", "values": [10, 16]}]})";
    const Sweep sweep = read_sweep((dir / "sweep.json").string());
    ASSERT_EQ(dearest_first(sweep, {0, 1, 2, 3, 4, 5}), (std::vector<long>{4, 5, 2, 3, 0, 1}));
    const std::string out = (dir / "out").string();
    const std::vector<nlohmann::json> rows = run_sweep(sweep, AMI_KIT_DIR, out, 3);
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["index"], i);
        EXPECT_EQ(rows[i]["name"], sweep.cases[i].name);
    }
    // On one worker, the cases' files are written in the dearest-first
    // order, and the rows are those of three workers.
    const std::string one = (dir / "one").string();
    const std::vector<nlohmann::json> one_rows = run_sweep(sweep, AMI_KIT_DIR, one, 1);
    EXPECT_EQ(one_rows, rows);
    const long run_order[] = {4, 5, 2, 3, 0, 1};
    for (size_t j = 1; j < 6; ++j)
        EXPECT_LE(fs::last_write_time(case_file(one, run_order[j - 1])),
                  fs::last_write_time(case_file(one, run_order[j])))
            << "case " << run_order[j - 1] << " before case " << run_order[j];
    write_sweep_results(sweep, rows, out);
    std::istringstream csv(slurp(dir / "out" / "sweep.csv"));
    std::string line;
    std::getline(csv, line); // the header
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(std::getline(csv, line));
        EXPECT_EQ(line.rfind(std::to_string(i) + ",", 0), 0u) << line;
    }
}

} // namespace
