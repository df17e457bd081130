/*
 * Turns a JSON sweep file into the product of its axes and runs the link for the cases, with one
 * JSON file per case as the record of what is done. read_sweep checks the file and expands the
 * cases; from then on a case's index ties together its settings, its row and its file name.
 * run_sweep prepares all cases, asks missing_cases which have no row on disk and shares those
 * among threads. run_case does a single case on its own, and gather_rows collects the rows once
 * all of them are there.
 */
#include "link/sweep/sweep.h"

#include <fftw3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "link/atomic_file.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Accepts text only when std::stod consumes all of it: "2.5e9" passes, "10dB" stops after two
// characters and is refused. Text without a number, or with one too large for a double, makes stod
// throw and ends in the same SetupError through used = 0.
double to_number(const std::string &key, const std::string &text) {
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw SetupError(key + ": not a number: " + text);
    return v;
}

// Goes through to_number, so "1e6" is accepted as 1000000, while "2.5" truncates to 2, differs
// from the value read and is refused.
long to_integer(const std::string &key, const std::string &text) {
    const double v = to_number(key, text);
    if (v != static_cast<double>(static_cast<long>(v)))
        throw SetupError(key + ": not a whole number: " + text);
    return static_cast<long>(v);
}

using Setter = std::function<void(LinkSettings &, const std::string &key, const std::string &)>;

// The link's own settings, under the names of ami_link's options.
const std::map<std::string, Setter> &setters() {
    static const std::map<std::string, Setter> table = {
        {"bit-rate",
         [](LinkSettings &s, auto &k, auto &v) { s.config.bit_rate = to_number(k, v); }},
        {"samples-per-bit",
         [](LinkSettings &s, auto &k, auto &v) {
             s.config.samples_per_bit = static_cast<int>(to_integer(k, v));
         }},
        {"prbs", [](LinkSettings &s, auto &k,
                    auto &v) { s.config.prbs = static_cast<int>(to_integer(k, v)); }},
        {"bits", [](LinkSettings &s, auto &k, auto &v) { s.config.bits = to_integer(k, v); }},
        {"block-bits",
         [](LinkSettings &s, auto &k, auto &v) { s.config.block_bits = to_integer(k, v); }},
        {"row-bits",
         [](LinkSettings &s, auto &k, auto &v) { s.config.row_bits = to_integer(k, v); }},
        {"ber", [](LinkSettings &s, auto &k, auto &v) { s.config.target_ber = to_number(k, v); }},
        {"flow", [](LinkSettings &s, auto &, auto &v) { s.flow = v; }},
        {"loss", [](LinkSettings &s, auto &k, auto &v) { s.loss_db = to_number(k, v); }},
        {"delay", [](LinkSettings &s, auto &k, auto &v) { s.delay = to_number(k, v); }},
        {"channel", [](LinkSettings &s, auto &, auto &v) { s.touchstone_path = v; }},
        {"impulse", [](LinkSettings &s, auto &, auto &v) { s.impulse_path = v; }},
        {"port-order", [](LinkSettings &s, auto &, auto &v) { s.port_order = v; }},
        {"tx-params", [](LinkSettings &s, auto &, auto &v) { s.tx_string = v; }},
        {"rx-params", [](LinkSettings &s, auto &, auto &v) { s.rx_string = v; }},
    };
    return table;
}

// A value as the text the settings take: numbers as JSON writes them,
// strings as they are.
std::string value_text(const std::string &key, const json &value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number() || value.is_boolean())
        return value.dump();
    throw SetupError(key + ": a value must be a number or a string");
}

// One setting: "tx.<name>" and "rx.<name>" go to the models (checked
// against their .ami files later, with every other setting), the rest to
// the link.
void apply(LinkSettings &link, const std::string &key, const std::string &value) {
    // rfind with position 0 tests only the start of the key. "tx.gain" with value "3" is queued as
    // "gain=3"; a bare "tx." has no name after the dot, so it falls through to the table and is
    // reported as unknown.
    if (key.rfind("tx.", 0) == 0 && key.size() > 3) {
        // Appended, not replaced: when an axis sweeps a parameter the base also sets, both entries
        // are in the list, the base's first.
        link.tx_settings.push_back(key.substr(3) + "=" + value);
        return;
    }
    if (key.rfind("rx.", 0) == 0 && key.size() > 3) {
        link.rx_settings.push_back(key.substr(3) + "=" + value);
        return;
    }
    const auto it = setters().find(key);
    if (it == setters().end())
        throw SetupError("unknown setting " + key +
                         " (link settings take ami_link's option names; model parameters are "
                         "tx.<name> or rx.<name>)");
    it->second(link, key, value);
}

void read_base(const json &base, LinkSettings &link) {
    if (!base.is_object())
        throw SetupError("base: must be an object");
    for (const auto &[key, value] : base.items()) {
        // {"tx": {"gain": 3}} and {"tx.gain": 3} mean the same, as the nested form is flattened to
        // the dotted key.
        if ((key == "tx" || key == "rx") && value.is_object()) {
            for (const auto &[name, v] : value.items())
                apply(link, key + "." + name, value_text(key + "." + name, v));
            continue;
        }
        apply(link, key, value_text(key, value));
    }
}

// expand and read_sweep rely on what is checked here: at least one axis, so axes[0] exists; no
// empty value list, so no division by zero; and no repeated name, as case_row uses the names as
// column keys. A missing "axes" arrives as null and fails the first test.
std::vector<SweepAxis> read_axes(const json &axes) {
    if (!axes.is_array() || axes.empty())
        throw SetupError("axes: must be a list of at least one axis");
    std::vector<SweepAxis> out;
    for (const json &a : axes) {
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string() ||
            !a.contains("values") || !a["values"].is_array())
            throw SetupError("axes: each axis needs a \"name\" and a list of \"values\"");
        SweepAxis axis{a["name"].get<std::string>(), {}};
        for (const SweepAxis &seen : out)
            if (seen.name == axis.name)
                throw SetupError("axes: " + axis.name + " is swept twice");
        if (a["values"].empty())
            throw SetupError("axes: " + axis.name + " has no values");
        for (const json &v : a["values"])
            axis.values.push_back(value_text("axes: " + axis.name, v));
        out.push_back(std::move(axis));
    }
    return out;
}

// The product of the axes, the first axis slowest.
std::vector<SweepCase> expand(const LinkSettings &base, const std::vector<SweepAxis> &axes) {
    size_t count = 1;
    for (const SweepAxis &a : axes) {
        // Dividing before multiplying keeps count from overflowing. Two axes of 1000 values pass,
        // as 1000 is not above 1000000 / 1000; a third axis of 2 is refused, as 1000000 exceeds
        // 500000.
        if (count > 1000000 / a.values.size())
            throw SetupError("axes: more than a million cases");
        count *= a.values.size();
    }
    std::vector<SweepCase> cases(count);
    for (size_t i = 0; i < count; ++i) {
        SweepCase &c = cases[i];
        c.index = static_cast<long>(i);
        c.link = base;
        // Reads the index as a mixed-radix number, one digit per axis. With axes of 2 and 3
        // values, case 4 starts at stride 6: the first axis makes it 3, digit 4 / 3 = 1, rest 1;
        // the second makes it 1, digit 1, rest 0. The divisions are exact because count is the
        // product of the sizes.
        size_t rest = i, stride = count;
        for (const SweepAxis &a : axes) {
            stride /= a.values.size();
            const std::string &v = a.values[rest / stride];
            rest %= stride;
            apply(c.link, a.name, v);
            c.values.push_back(v);
            // load_done compares this name, such as "loss=10, bits=1000", so a change of its
            // format makes rows from earlier runs count as missing.
            c.name += (c.name.empty() ? "" : ", ") + a.name + "=" + v;
        }
    }
    return cases;
}

std::string case_file(const std::string &out, long index) {
    // Index 42 gives case-000042.json. expand stops at a million cases, so the highest index,
    // 999999, still fits the six digits and the names sort in index order.
    char name[32];
    std::snprintf(name, sizeof name, "case-%06ld.json", index);
    return (fs::path(out) / "cases" / name).string();
}

// A case's row, when an earlier run left it for the same case.
bool load_done(const std::string &path, const SweepCase &c, json &row) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return false;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        return false;
    // With exceptions turned off, text that is not JSON, an empty file included, comes back as
    // discarded. That, a value other than an object, or a different name leaves row untouched and
    // the case counts as missing.
    const json done = json::parse(text.str(), nullptr, false);
    if (done.is_discarded() || !done.is_object() || done.value("name", "") != c.name)
        return false;
    row = done;
    return true;
}

// A case's row, whole or not at all.
void write_case_row(const std::string &path, const json &row) {
    if (!write_atomically(path, row.dump(1) + "\n"))
        throw SetupError("cannot write " + partial_name(path));
}

// Cases done, on standard error when it is a terminal.
void show_progress(size_t done, size_t total) {
    // Descriptor 2 is standard error; the test keeps the carriage returns, which redraw one line
    // on a terminal, out of a redirected log.
    if (isatty(2) == 0)
        return;
    std::fprintf(stderr, "\r  cases run: %zu of %zu", done, total);
    if (done == total)
        std::fprintf(stderr, "\n");
}

// Null marks an analysis that was not run; a plain 0 would look like a closed eye or a run without
// errors.
json figure_or_null(bool run, double value) { return run ? json(value) : json(nullptr); }

json case_row(const Sweep &sweep, const SweepCase &c, const LinkConfig &config,
              const PreparedModels &models, const LinkResult &r) {
    json row = {{"index", c.index}, {"name", c.name}};
    // c.values follows the order of sweep.axes, so one index serves both. The values go in as
    // strings, even those the file gave as numbers.
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        row[sweep.axes[a].name] = c.values[a];
    row["channel_loss_db"] = r.channel_loss_db;
    row["statistical_eye_height_v"] = figure_or_null(config.statistical, r.statistical.height);
    row["statistical_eye_width_ui"] = figure_or_null(config.statistical, r.statistical.width_ui);
    row["time_domain_eye_height_v"] = figure_or_null(config.time_domain, r.time_domain.height);
    row["time_domain_eye_width_ui"] = figure_or_null(config.time_domain, r.time_domain.width_ui);
    row["bits_compared"] = figure_or_null(config.time_domain, static_cast<double>(r.bits_compared));
    row["errors"] = figure_or_null(config.time_domain, static_cast<double>(r.errors));
    row["tx_parameters"] = models.tx.parameters;
    row["rx_parameters"] = models.rx.parameters;
    return row;
}

} // namespace

Sweep read_sweep(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw SetupError("cannot read the sweep file " + path);
    const json file = json::parse(in, nullptr, false);
    if (file.is_discarded() || !file.is_object())
        throw SetupError(path + ": not a JSON object");
    try {
        for (const auto &[key, value] : file.items())
            if (key != "base" && key != "axes" && key != "heat_map")
                throw SetupError("unknown key " + key + " (base, axes, heat_map)");
        Sweep sweep;
        if (file.contains("base"))
            read_base(file["base"], sweep.base);
        sweep.axes = read_axes(file.contains("axes") ? file["axes"] : json());
        sweep.cases = expand(sweep.base, sweep.axes);
        sweep.heat_x = sweep.axes[0].name;
        sweep.heat_y = sweep.axes.size() > 1 ? sweep.axes[1].name : "";
        if (file.contains("heat_map")) {
            const json &h = file["heat_map"];
            // value() keeps the default when the key is absent, and throws a json exception when
            // heat_map is not an object or the name is not a string; the last handler turns that
            // into a SetupError.
            sweep.heat_x = h.value("x", sweep.heat_x);
            sweep.heat_y = h.value("y", sweep.heat_y);
        }
        for (const std::string &name : {sweep.heat_x, sweep.heat_y}) {
            // An empty name counts as found because a sweep with one axis has no second axis to
            // give heat_y.
            bool found = name.empty();
            for (const SweepAxis &a : sweep.axes)
                found = found || a.name == name;
            if (!found)
                throw SetupError("heat_map: " + name + " is not an axis");
        }
        return sweep;
    } catch (const SetupError &e) {
        throw SetupError(path + ": " + e.what());
    } catch (const json::exception &e) {
        throw SetupError(path + ": " + e.what());
    }
}

PreparedCase prepare_case(const SweepCase &c, const std::string &kit) {
    try {
        PreparedCase p{c.link, {}, {}};
        p.models = prepare_models(p.link, kit);
        p.channel = prepare_channel(p.link);
        return p;
    } catch (const std::exception &e) {
        // Catching std::exception, not just SetupError, lets a failure from a library underneath
        // say which case it came from too.
        throw SetupError("case " + std::to_string(c.index) + " (" + c.name + "): " + e.what());
    }
}

// The result has one entry per case in case order, which lets run_sweep index it by case number.
// The first case that fails ends the check.
std::vector<PreparedCase> check_sweep(const Sweep &sweep, const std::string &kit) {
    std::vector<PreparedCase> prepared;
    for (const SweepCase &c : sweep.cases)
        prepared.push_back(prepare_case(c, kit));
    return prepared;
}

std::vector<long> missing_cases(const Sweep &sweep, const std::string &out,
                                std::vector<json> &rows) {
    // One slot per case up front, so a row lands at its case's index; slots of missing cases stay
    // null until a worker fills them. The returned indices are ascending.
    rows.assign(sweep.cases.size(), json());
    std::vector<long> todo;
    for (const SweepCase &c : sweep.cases)
        if (!load_done(case_file(out, c.index), c, rows[static_cast<size_t>(c.index)]))
            todo.push_back(c.index);
    return todo;
}

void run_case(const Sweep &sweep, long index, const std::string &kit, const std::string &out) {
    if (index < 0 || index >= static_cast<long>(sweep.cases.size()))
        throw SetupError("no case " + std::to_string(index) + ": the sweep has " +
                         std::to_string(sweep.cases.size()));
    const SweepCase &c = sweep.cases[static_cast<size_t>(index)];
    // The case runs even when a row for it is already on disk, and the new row takes its place.
    const PreparedCase p = prepare_case(c, kit);
    fs::create_directories(fs::path(out) / "cases");
    const LinkResult r =
        run_link(p.link.config, p.channel, p.models.tx, p.models.rx, [](double) {});
    write_case_row(case_file(out, index), case_row(sweep, c, p.link.config, p.models, r));
}

std::vector<json> gather_rows(const Sweep &sweep, const std::string &out) {
    std::vector<json> rows;
    // Nothing is run here: the caller gets a full set of rows, or an error with the number missing
    // and the lowest missing index.
    const std::vector<long> missing = missing_cases(sweep, out, rows);
    if (!missing.empty())
        throw SetupError(std::to_string(missing.size()) + " of " +
                         std::to_string(sweep.cases.size()) + " cases have no result in " +
                         (fs::path(out) / "cases").string() + ", the first case " +
                         std::to_string(missing[0]));
    return rows;
}

std::vector<json> run_sweep(const Sweep &sweep, const std::string &kit, const std::string &out,
                            unsigned workers) {
    // Every case is checked, its models and channel made, before any runs.
    const std::vector<PreparedCase> prepared = check_sweep(sweep, kit);
    fs::create_directories(fs::path(out) / "cases");
    std::vector<json> rows;
    const std::vector<long> todo = missing_cases(sweep, out, rows);

    // The planner is the one part of FFTW that instances share.
    fftw_make_planner_thread_safe();
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    std::mutex failure_lock; // and the progress line
    std::string failure;
    size_t done = 0;
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < todo.size();) {
            const size_t i = static_cast<size_t>(todo[k]);
            const SweepCase &c = sweep.cases[i];
            try {
                const PreparedCase &p = prepared[i];
                const LinkResult r =
                    run_link(p.link.config, p.channel, p.models.tx, p.models.rx, [](double) {});
                rows[i] = case_row(sweep, c, p.link.config, p.models, r);
                // Written as soon as the case is done, so that a later failure of another case
                // does not lose it and the next run can pick it up.
                write_case_row(case_file(out, c.index), rows[i]);
                const std::lock_guard lock(failure_lock);
                show_progress(++done, todo.size());
            } catch (const std::exception &e) {
                // An exception leaving a thread's function would end the process, so the first one
                // is kept as text and thrown by the calling thread after the join.
                const std::lock_guard lock(failure_lock);
                if (failure.empty())
                    failure = "case " + std::to_string(c.index) + " (" + c.name + "): " + e.what();
                // Moves the counter to the end so that workers take no further case; those in the
                // middle of one finish it and write its row.
                next = todo.size();
            }
        }
    };
    std::vector<std::thread> pool;
    // There are no more threads than cases to run; with nothing missing the pool stays empty and
    // the rows from disk are returned.
    for (unsigned w = 0; w < std::min<size_t>(workers, todo.size()); ++w)
        pool.emplace_back(work);
    // The workers use the locals above by reference, so all must have ended before failure is read
    // or the function returns.
    for (std::thread &t : pool)
        t.join();
    if (!failure.empty())
        throw SetupError(failure);
    return rows;
}

} // namespace ami_link
