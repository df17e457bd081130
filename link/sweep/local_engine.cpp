// The local engine: the missing cases on a pool of worker threads, each
// taking the next case as it finishes one; every case's row lands at its
// index, so the rows are the same whatever the number of workers.
#include <fftw3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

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

} // namespace

std::vector<json> run_sweep(const Sweep &sweep, const std::string &kit, const std::string &out,
                            unsigned workers) {
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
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
    fs::create_directories(fs::path(out) / "cases");
    remove_partial_files(out);

    // The planner is the one part of FFTW that instances share.
    fftw_make_planner_thread_safe();
    std::atomic<size_t> next{0};
    std::mutex failure_lock; // and the progress line
    std::string failure;
    size_t done = 0;
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < todo.size();) {
            const size_t i = static_cast<size_t>(todo[k]);
            const SweepCase &c = sweep.cases[i];
            try {
                const PreparedCase p = preparer.prepare(c);
                const LinkResult r =
                    run_link(p.link.config, *p.channel, p.models->tx, p.models->rx, [](double) {});
                rows[i] = case_row(sweep, c, p.link, *p.models, *p.channel, r);
                write_case_row(case_file(out, c.index), rows[i], settings.of(sweep, c));
                const std::lock_guard hold(failure_lock);
                show_progress(++done, todo.size());
            } catch (const std::exception &e) {
                const std::lock_guard hold(failure_lock);
                if (failure.empty())
                    failure = "case " + std::to_string(c.index) + " (" + c.name + "): " + e.what();
                next = todo.size();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < std::min<size_t>(workers, todo.size()); ++w)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    if (!failure.empty())
        throw SetupError(failure);
    return rows;
}

} // namespace ami_link
