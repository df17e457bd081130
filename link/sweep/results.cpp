// What a sweep leaves: sweep.csv and sweep.json (one row per case, in index
// order), the heat map, and the best settings on the console.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

#include "link/atomic_file.h"
#include "link/isolation/model_failure.h"
#include "link/report/plot_messages.h"
#include "link/sweep/sweep.h"
#include "link/version.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Turns a sweep command into rows and the rows into files, console lines and an exit status.
// run_sweep_command picks where the rows come from: a local run, Slurm jobs or a gathering of
// stored cases. write_sweep_results then writes the table, the JSON and the heat map into a
// staging folder, commits them together and prints the best case for each channel. The rows are
// JSON objects looked up by column name, and a null figure marks a case with nothing to compare,
// so it gives an empty field and never wins.
const char *const kFigures[] = {"channel_loss_db",
                                "statistical_eye_height_v",
                                "statistical_eye_width_ui",
                                "time_domain_eye_height_v",
                                "time_domain_eye_width_ui",
                                "bits_compared",
                                "errors"};

// Null becomes an empty field and numbers keep their JSON spelling. A string is quoted only if it
// holds a comma, quote, newline or space, and its inner quotes are doubled: a"b c becomes "a""b
// c".
std::string csv_field(const json &value) {
    if (value.is_null())
        return "";
    if (!value.is_string())
        return value.dump();
    const std::string text = value.get<std::string>();
    if (text.find_first_of(",\"\n ") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char ch : text)
        quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

// A row's warnings in one field, " | " between them; empty without any.
json warnings_field(const json &row) {
    // No warnings gives null rather than an empty string, which csv_field turns into an empty
    // field like a missing figure.
    std::string text;
    for (const json &warning : row.value("warnings", json::array()))
        text += (text.empty() ? "" : " | ") + warning.get<std::string>();
    return text.empty() ? json() : json(text);
}

void write_csv(const Sweep &sweep, const std::vector<json> &rows, const std::string &path) {
    std::vector<std::string> columns = {"index", "name"};
    for (const SweepAxis &a : sweep.axes)
        columns.push_back(a.name);
    columns.insert(columns.end(), std::begin(kFigures), std::end(kFigures));
    columns.push_back("tx_parameters");
    columns.push_back("rx_parameters");
    columns.push_back("warnings");
    // The column appears only when some row has failed, so a sweep without failures keeps the same
    // header.
    if (std::any_of(rows.begin(), rows.end(), [](const json &r) { return r.contains("failed"); }))
        columns.push_back("failed");
    std::ostringstream csv;
    for (size_t k = 0; k < columns.size(); ++k)
        csv << (k ? "," : "") << csv_field(columns[k]);
    csv << "\n";
    for (const json &row : rows) {
        // The column titles are also the row keys. A key the row lacks falls back to null: a
        // failed row has no tx_parameters, and a successful one beside it has no "failed", yet
        // both keep their fields aligned with the header.
        for (size_t k = 0; k < columns.size(); ++k)
            csv << (k ? "," : "")
                << csv_field(columns[k] == "warnings" ? warnings_field(row)
                                                      : row.value(columns[k], json()));
        csv << "\n";
    }
    write_atomically(path, csv.str());
}

// The figure the sweep is judged by: the statistical eye's height where
// that flow ran, the time-domain eye's otherwise.
std::string judged_figure(const std::vector<json> &rows) {
    // One row with a number is enough, and the choice then holds for the whole sweep, so cases are
    // not ranked by different figures. Failed rows hold null here and do not count.
    const bool statistical = std::any_of(rows.begin(), rows.end(), [](const json &r) {
        return r.value("statistical_eye_height_v", json()).is_number();
    });
    return statistical ? "statistical_eye_height_v" : "time_domain_eye_height_v";
}

// Prints one winner per value of the first axis named loss, channel or impulse, since eyes over
// different channels are not rivals. Without such an axis channel_axis stays at axes.size(), and
// the single empty group takes in every row.
void print_best(const Sweep &sweep, const std::vector<json> &rows, const std::string &figure) {
    size_t channel_axis = sweep.axes.size();
    for (size_t a = 0; a < sweep.axes.size() && channel_axis == sweep.axes.size(); ++a)
        if (sweep.axes[a].name == "loss" || sweep.axes[a].name == "channel" ||
            sweep.axes[a].name == "impulse")
            channel_axis = a;
    const std::vector<std::string> groups = channel_axis < sweep.axes.size()
                                                ? sweep.axes[channel_axis].values
                                                : std::vector<std::string>{""};
    for (const std::string &group : groups) {
        const json *best = nullptr;
        // The empty group is tested first, which keeps channel_axis from being used as an index
        // when no axis was found. The comparison is strict, so of equal cases the earliest row
        // wins; the number check passes over failed rows, which have no parameter strings to
        // print.
        for (const json &row : rows)
            if ((group.empty() || row[sweep.axes[channel_axis].name] == group) &&
                row[figure].is_number() &&
                (!best || row[figure].get<double>() > (*best)[figure].get<double>()))
                best = &row;
        // Every case of this group failed or has no such figure, so there is nothing to recommend.
        if (!best)
            continue;
        // The heights are in volts, so 0.0425 prints as 42.5 mV. The parameter strings are quoted
        // for the shell so that the options can be pasted as they stand. The temporary strings
        // behind c_str() live until the printf call ends.
        std::printf("best%s: %s, %s %.1f mV\n  --tx-params %s --rx-params %s\n",
                    group.empty() ? ""
                                  : (" for " + sweep.axes[channel_axis].name + "=" + group).c_str(),
                    (*best)["name"].get<std::string>().c_str(), figure.c_str(),
                    1e3 * (*best)[figure].get<double>(),
                    shell_quoted((*best)["tx_parameters"].get<std::string>()).c_str(),
                    shell_quoted((*best)["rx_parameters"].get<std::string>()).c_str());
    }
}

// Each case whose model failed, on standard error; kModelFailedStatus
// when there is one.
int failed_cases(const std::vector<json> &rows) {
    long failed = 0;
    for (const json &row : rows)
        if (row.contains("failed")) {
            std::fprintf(stderr, "ami_link: case %ld (%s) failed: %s\n", row["index"].get<long>(),
                         row["name"].get<std::string>().c_str(),
                         row["failed"].get<std::string>().c_str());
            ++failed;
        }
    if (failed == 0)
        return 0;
    std::fprintf(stderr, "ami_link: %ld of %zu cases failed; the others ran\n", failed,
                 rows.size());
    return kModelFailedStatus;
}

} // namespace

void write_sweep_results(const Sweep &sweep, const std::vector<json> &rows,
                         const std::string &out) {
    // As one set, like a single run's outputs: staged, then put in place.
    OutputSet outputs(out);
    const std::string &dir = outputs.staging();
    try {
        write_csv(sweep, rows, (fs::path(dir) / "sweep.csv").string());
        const json results = {{"version", version()}, {"commit", commit()}, {"cases", rows}};
        write_atomically((fs::path(dir) / "sweep.json").string(), results.dump(1) + "\n");
    } catch (const std::exception &e) {
        // Whatever the writers threw leaves as an OutputError, and the commit below is not
        // reached.
        throw OutputError(outputs.in_place(e.what()));
    }
    const std::string figure = judged_figure(rows);
    {
        const PlotMessages quiet;
        // A metric named by the sweep changes only the map; the best cases are still ranked by the
        // judged figure.
        write_sweep_heat_map(sweep, rows, sweep.heat_metric.empty() ? figure : sweep.heat_metric,
                             dir);
    }
    // Comes after the heat map, which is drawn into the staging folder too, so that it goes into
    // place with the tables.
    outputs.commit({}, "sweep.json");
    print_best(sweep, rows, figure);
}

int run_sweep_command(const SweepOptions &options, const std::string &kit) {
    const Sweep sweep = read_sweep(options.file);
    // One case alone, as a Slurm array task asks for with --case: it writes no tables and returns
    // before any rows are collected.
    if (options.case_index >= 0) {
        run_case(sweep, options.case_index, kit, options.out);
        return 0;
    }
    std::vector<json> rows;
    // Tested before the engine, so gathering works whatever engine the options name.
    if (options.gather)
        rows = gather_rows(sweep, kit, options.out);
    else if (options.engine == "slurm")
        rows = run_sweep_on_slurm(sweep, options, kit);
    else if (options.engine == "local")
        rows = run_sweep(sweep, kit, options.out, options.workers, options.call_timeout);
    else
        throw SetupError("engine must be local or slurm, not " + options.engine);
    if (rows.empty()) // submitted without waiting
        return 0;
    write_sweep_results(sweep, rows, options.out);
    std::printf("sweep: %zu cases\nresults: %s/sweep.csv and sweep.json\nheat map: "
                "%s/heat_map.svg and .png\n",
                rows.size(), options.out.c_str(), options.out.c_str());
    // Comes last, so a failed model still leaves the other cases' results written while the exit
    // status reports it.
    return failed_cases(rows);
}

} // namespace ami_link
