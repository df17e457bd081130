// A sweep's cases: settings under ami_link's option names, the product of
// the axes, each case checked and prepared before any runs, one case run
// (a job array's task) and its row.
#include <filesystem>
#include <functional>
#include <map>

#include "link/sweep/cases.h"

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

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

json figure_or_null(bool run, double value) { return run ? json(value) : json(nullptr); }

} // namespace

void apply_setting(LinkSettings &link, const std::string &key, const std::string &value) {
    if (key.rfind("tx.", 0) == 0 && key.size() > 3) {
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

std::vector<SweepCase> expand_cases(const LinkSettings &base, const std::vector<SweepAxis> &axes) {
    size_t count = 1;
    for (const SweepAxis &a : axes) {
        if (count > 1000000 / a.values.size())
            throw SetupError("axes: more than a million cases");
        count *= a.values.size();
    }
    std::vector<SweepCase> cases(count);
    for (size_t i = 0; i < count; ++i) {
        SweepCase &c = cases[i];
        c.index = static_cast<long>(i);
        c.link = base;
        size_t rest = i, stride = count;
        for (const SweepAxis &a : axes) {
            stride /= a.values.size();
            const std::string &v = a.values[rest / stride];
            rest %= stride;
            apply_setting(c.link, a.name, v);
            c.values.push_back(v);
            c.name += (c.name.empty() ? "" : ", ") + a.name + "=" + v;
        }
    }
    return cases;
}

PreparedCase prepare_case(const SweepCase &c, KitModels &kit) {
    try {
        PreparedCase p{c.link, {}, {}};
        accept_settings(p.link);
        p.models = prepare_models(p.link, kit);
        p.channel = prepare_channel(p.link);
        return p;
    } catch (const std::exception &e) {
        throw SetupError("case " + std::to_string(c.index) + " (" + c.name + "): " + e.what());
    }
}

std::vector<PreparedCase> check_sweep(const Sweep &sweep, const std::string &kit) {
    std::vector<PreparedCase> prepared;
    KitModels models(kit); // the cases share one kit, checked once
    for (const SweepCase &c : sweep.cases)
        prepared.push_back(prepare_case(c, models));
    return prepared;
}

json case_row(const Sweep &sweep, const SweepCase &c, const LinkConfig &config,
              const PreparedModels &models, const Channel &channel, const LinkResult &r) {
    json row = {{"index", c.index}, {"name", c.name}};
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
    if (!channel.warnings.empty())
        row["warnings"] = channel.warnings;
    return row;
}

void run_case(const Sweep &sweep, long index, const std::string &kit, const std::string &out) {
    if (index < 0 || index >= static_cast<long>(sweep.cases.size()))
        throw SetupError("no case " + std::to_string(index) + ": the sweep has " +
                         std::to_string(sweep.cases.size()));
    const SweepCase &c = sweep.cases[static_cast<size_t>(index)];
    KitModels models(kit);
    const PreparedCase p = prepare_case(c, models);
    fs::create_directories(fs::path(out) / "cases");
    const LinkResult r =
        run_link(p.link.config, p.channel, p.models.tx, p.models.rx, [](double) {});
    write_case_row(case_file(out, index),
                   case_row(sweep, c, p.link.config, p.models, p.channel, r));
}

} // namespace ami_link
