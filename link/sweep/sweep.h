// Sweeps: many links from one file. The file names a base link and axes;
// the cases are the product of the axes, the first axis slowest, each with a
// stable index and a name made of its axes' values. Every case is checked
// before any runs, each runs once (cases already in the output folder are
// kept), and the rows come out in index order whatever the number of
// workers.
#ifndef AMI_LINK_SWEEP_H
#define AMI_LINK_SWEEP_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/link_settings.h"

namespace ami_link {

struct SweepOptions {
    std::string file;
    std::string out = "build/sweep";
    unsigned workers = 0;         // 0: one per usable core
    std::string engine = "local"; // or "slurm"
    bool no_wait = false;         // slurm: print the job ids and return
    std::string slurm_mem = "256M";
    double slurm_timeout = 86400; // slurm: seconds to wait for the jobs, 0: no limit
    long case_index = -1;         // run this one case only (a job array's task)
    bool gather = false;          // only write the results of the cases done
    double call_timeout = 60;     // seconds a model call may take (--call-timeout)
};

struct SweepAxis {
    std::string name; // a base key ("loss", "bit-rate", ...) or "tx.<name>"/"rx.<name>"
    std::vector<std::string> values;
};

struct SweepCase {
    long index = 0;
    std::string name;                // "axis=value, axis=value"
    std::vector<std::string> values; // one per axis
    LinkSettings link;
};

struct Sweep {
    LinkSettings base;
    nlohmann::json base_settings = nlohmann::json::object(); // "base" as the file gives it
    std::vector<SweepAxis> axes;
    std::vector<SweepCase> cases;
    std::string heat_x, heat_y; // the heat map's axes, by name
    std::string heat_metric;    // a column of sweep.csv; empty: the eye height judged by
};

// Reads and expands a sweep file; a SetupError names the file and the key.
Sweep read_sweep(const std::string &path);
// The same of a file's text, path naming it in the messages.
Sweep read_sweep_text(const std::string &path, const std::string &text);

// A case ready to run: its settings with their flows chosen, its models
// set and loaded, its channel made; models and channel shared with every
// case that has the same.
struct PreparedCase {
    LinkSettings link;
    std::shared_ptr<const PreparedModels> models;
    std::shared_ptr<const Channel> channel;
};

// What a sweep's cases share, each made once and only when a case first
// asks for it: the models of each distinct link and model setting (found,
// their parameters checked, their libraries loaded) and each distinct
// channel. Any number of threads may prepare cases at once; one that asks
// for what another is making waits for it.
class CasePreparer {
  public:
    explicit CasePreparer(std::string kit);
    ~CasePreparer();
    CasePreparer(const CasePreparer &) = delete;
    CasePreparer &operator=(const CasePreparer &) = delete;

    // The case ready to run; a SetupError names the case.
    PreparedCase prepare(const SweepCase &c);

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Checks the cases of `indices` (each prepared, which makes each distinct
// model and channel once) on `workers` threads (0: one per usable core); a
// SetupError names the lowest-numbered case that cannot run.
void check_cases(const Sweep &sweep, const std::vector<long> &indices, CasePreparer &preparer,
                 unsigned workers);

// A sweep's hold on its folder for as long as it lives: an exclusive lock
// on out/sweep.lock, which the system drops when the process ends however
// it ends. A SetupError when another sweep holds it, naming the folder and
// that sweep's process, or when jobs a sweep submitted to Slurm still do
// (check_slurm_hold).
class SweepLock {
  public:
    explicit SweepLock(const std::string &out);
    ~SweepLock();
    SweepLock(const SweepLock &) = delete;
    SweepLock &operator=(const SweepLock &) = delete;

    // Notes what else works for the sweep (a Slurm job array) in the lock
    // file, for the message of a sweep refused.
    void note(const std::string &text);

  private:
    int fd_ = -1;
};

// What a case's result was made from, stored with its row: the sweep
// file's base and the case's axis values (every setting a case has that is
// not ami_link's default: models, parameters, channel, flow, bits, pattern,
// ...), the SHA-256 of each file in the kit folder and of the case's
// channel or impulse file, and ami_link's version and commit (which fix
// the defaults). Each file is read once; any number of threads may ask.
class CaseSettings {
  public:
    explicit CaseSettings(std::string kit);
    nlohmann::json of(const Sweep &sweep, const SweepCase &c);

  private:
    std::string digest(const std::string &path); // holding lock_
    std::string kit_;
    std::mutex lock_;
    bool kit_read_ = false;
    nlohmann::json kit_files_;
    std::map<std::string, std::string> digests_;
};

// The indices of the cases without a result in out/cases made from the
// settings they have now; rows gets those that have one.
std::vector<long> missing_cases(const Sweep &sweep, CaseSettings &settings, const std::string &out,
                                std::vector<nlohmann::json> &rows);

// "sweep: N of M cases reused", on standard output.
void print_reused(const Sweep &sweep, size_t missing);

// Runs one case and writes its result to out/cases.
void run_case(const Sweep &sweep, long index, const std::string &kit, const std::string &out);

// All rows from out/cases; a SetupError when any case has none made from
// its settings now.
std::vector<nlohmann::json> gather_rows(const Sweep &sweep, const std::string &kit,
                                        const std::string &out);

// Runs the cases not yet in out/cases, `workers` at a time (each checked
// before any runs, each prepared when a worker takes it) in worker
// processes, and returns all rows in index order; a case whose model
// failed has a row marked "failed". Holds the folder's lock while it runs.
std::vector<nlohmann::json> run_sweep(const Sweep &sweep, const std::string &kit,
                                      const std::string &out, unsigned workers,
                                      double call_seconds = 60);

// sweep.csv, sweep.json ({"version", "commit", "cases": the rows}) and the
// heat map; prints the best settings.
void write_sweep_results(const Sweep &sweep, const std::vector<nlohmann::json> &rows,
                         const std::string &out);

// The heat map of one figure over two axes: what it shows and how.
struct HeatMap {
    SweepAxis x, y;
    std::vector<std::vector<double>> values; // [x][y], in the column's own unit
    std::vector<std::vector<double>> errors; // [x][y] bit errors, or empty
    std::string title, x_label, y_label;
    std::string unit_label = "value"; // the colour bar's label
    double scale = 1;                 // shown value = scale * value
    std::string format = "%.1f";      // of each cell's shown value
    bool higher_is_better = true;
};

// The heat map: each cell's value, the best of each row framed, cells with
// bit errors crossed, a colour bar; SVG, and PNG when asked.
void write_heat_map(const std::string &path_stem, const HeatMap &map, bool png);

// The metrics a heat map can show: the figures of sweep.csv and log10_ber
// (errors over bits compared; with no error, the 95 % bound 3 / bits).
const std::vector<std::string> &heat_map_metrics();

// The heat map of a metric over the sweep's heat-map axes: each cell the
// best over any other axes (NaN where no row has a value), with the most
// bit errors of its cases.
HeatMap heat_map_of(const Sweep &sweep, const std::vector<nlohmann::json> &rows,
                    const std::string &metric);

// out/heat_map.png and .svg of the metric (empty: `judged`) over the sweep's
// heat-map axes, each cell the best over any other axes.
void write_sweep_heat_map(const Sweep &sweep, const std::vector<nlohmann::json> &rows,
                          const std::string &metric, const std::string &out);

// The Slurm engine: one job array of the missing cases, each task running
// `ami_link sweep --case`, and a gathering job after it. Waits for both and
// returns the rows, or with no_wait prints the job ids and returns none.
std::vector<nlohmann::json> run_sweep_on_slurm(const Sweep &sweep, const SweepOptions &options,
                                               const std::string &kit);

// A SetupError while the jobs of a sweep submitted to Slurm (waiting or not)
// may still write into out; a hold whose jobs have all ended is removed.
// Every sweep's lock asks it once the lock is taken.
void check_slurm_hold(const std::string &out);

// text as one word of a POSIX shell, whatever it holds.
std::string shell_quoted(const std::string &text);

// ami_link sweep: read, check, run, write. Returns the exit status.
int run_sweep_command(const SweepOptions &options, const std::string &kit);

} // namespace ami_link

#endif
