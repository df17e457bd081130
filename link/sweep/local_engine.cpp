// The local engine: the missing cases on a pool of worker processes, each
// taking the next case as it finishes one, the dearest first so that the
// last to end are short; every case's row lands at its index, so the rows
// are the same whatever the number of workers and the order they run in.
#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "link/isolation/case_workers.h"
#include "link/isolation/model_failure.h"
#include "link/pipeline/usable_cores.h"
#include "link/sweep/cases.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Cases done, on standard error when it is a terminal.
void show_progress(size_t done, size_t total) {
    if (isatty(2) == 0)
        return;
    std::fprintf(stderr, "\r  cases run: %zu of %zu", done, total);
    if (done == total)
        std::fprintf(stderr, "\n");
}

// The row of a case whose model failed: its figures null, the failure's
// words in "failed". No case file is written, so a resume runs it again.
json failed_row(const Sweep &sweep, const SweepCase &c, const std::string &why) {
    json row = {{"index", c.index}, {"name", c.name}};
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        row[sweep.axes[a].name] = c.values[a];
    for (const char *figure :
         {"channel_loss_db", "statistical_eye_height_v", "statistical_eye_width_ui",
          "time_domain_eye_height_v", "time_domain_eye_width_ui", "bits_compared", "errors"})
        row[figure] = nullptr;
    row["failed"] = why;
    return row;
}

} // namespace

double case_cost(const LinkSettings &link) {
    const LinkConfig &config = link.config;
    const double samples_per_bit = static_cast<double>(std::max(1, config.samples_per_bit));
    double cost = 0;
    // The statistical eye works over the pulse response, its row of samples
    // (a Touchstone channel's is made per case besides); the time domain
    // over every sample of the bits. Weights from timed cases: a row sample
    // about 40 of the time domain's samples.
    if (link.flow != "time-domain")
        cost += 40 * static_cast<double>(std::max(1L, config.row_bits)) * samples_per_bit *
                (link.touchstone_path.empty() ? 1 : 2);
    if (link.flow != "statistical")
        cost += static_cast<double>(std::max(1L, config.bits)) * samples_per_bit;
    return cost;
}

std::vector<long> dearest_first(const Sweep &sweep, std::vector<long> indices) {
    std::vector<double> cost(indices.size());
    std::vector<size_t> order(indices.size());
    for (size_t k = 0; k < indices.size(); ++k) {
        cost[k] = case_cost(sweep.cases[static_cast<size_t>(indices[k])].link);
        order[k] = k;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return cost[a] > cost[b]; });
    std::vector<long> sorted(indices.size());
    for (size_t k = 0; k < order.size(); ++k)
        sorted[k] = indices[order[k]];
    return sorted;
}

std::vector<json> run_sweep(const Sweep &sweep, const std::string &kit, const std::string &out,
                            unsigned workers, double call_seconds) {
    if (workers == 0)
        workers = usable_cores();
    CasePreparer preparer(kit);
    CaseSettings settings(kit);
    std::vector<json> rows;
    // A new folder is made only for a sweep whose every case passed its
    // check; in a folder that is there, the lock comes first and only the
    // cases it does not hold are checked.
    std::unique_ptr<SweepLock> lock;
    if (fs::exists(out))
        lock = std::make_unique<SweepLock>(out);
    std::vector<long> todo = missing_cases(sweep, settings, out, rows);
    check_cases(sweep, todo, preparer, workers);
    if (!lock) {
        lock = std::make_unique<SweepLock>(out);
        todo = missing_cases(sweep, settings, out, rows);
    }
    print_reused(sweep, todo.size());
    todo = dearest_first(sweep, std::move(todo));
    fs::create_directories(fs::path(out) / "cases");
    remove_partial_files(out);

    // The planner is the one part of FFTW that instances share.
    fftw_make_planner_thread_safe();
    // Each case in a worker process, its models watched there: a model
    // that crashes, hangs or exits fails its case alone (case_workers.h).
    std::string failure;
    size_t done = 0;
    const auto run_one = [&](size_t k, CallWatch &watch) {
        const SweepCase &c = sweep.cases[static_cast<size_t>(todo[k])];
        const PreparedCase p = preparer.prepare(c);
        PreparedModels models = *p.models;
        for (ModelSetup *m : {&models.tx, &models.rx}) {
            m->calls.isolate = false;
            m->calls.seconds = call_seconds;
            m->calls.guard = &watch;
        }
        const LinkResult r =
            run_link(p.link.config, *p.channel, models.tx, models.rx, [](double) {});
        const json row = case_row(sweep, c, p.link, *p.models, *p.channel, r);
        write_case_row(case_file(out, c.index), row, settings.of(sweep, c));
        return row.dump();
    };
    const auto take = [&](size_t k, const CaseOutcome &outcome) {
        const size_t i = static_cast<size_t>(todo[k]);
        const SweepCase &c = sweep.cases[i];
        if (outcome.kind == CaseOutcome::Kind::kDone)
            rows[i] = json::parse(outcome.text);
        else if (outcome.kind == CaseOutcome::Kind::kModelFailed)
            rows[i] = failed_row(sweep, c, outcome.text);
        else if (failure.empty())
            failure = "case " + std::to_string(c.index) + " (" + c.name + "): " + outcome.text;
        show_progress(++done, todo.size());
    };
    run_on_workers(todo.size(), workers, call_seconds, run_one, take);
    if (!failure.empty())
        throw SetupError(failure);
    return rows;
}

} // namespace ami_link
