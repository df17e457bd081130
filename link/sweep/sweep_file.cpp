// Reading a sweep file: its base link, its axes and the heat map (axes and metric),
// every key checked; the cases are expanded from them (cases.cpp).
#include <algorithm>
#include <fstream>

#include "link/sweep/cases.h"
#include "link/sweep/sweep.h"

namespace ami_link {

namespace {

using nlohmann::json;

// A value as the text the settings take: numbers as JSON writes them,
// strings as they are.
std::string value_text(const std::string &key, const json &value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number() || value.is_boolean())
        return value.dump();
    throw SetupError(key + ": a value must be a number or a string");
}

void read_base(const json &base, LinkSettings &link) {
    if (!base.is_object())
        throw SetupError("base: must be an object");
    for (const auto &[key, value] : base.items()) {
        if ((key == "tx" || key == "rx") && value.is_object()) {
            for (const auto &[name, v] : value.items())
                apply_setting(link, key + "." + name, value_text(key + "." + name, v));
            continue;
        }
        apply_setting(link, key, value_text(key, value));
    }
}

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
        sweep.cases = expand_cases(sweep.base, sweep.axes);
        sweep.heat_x = sweep.axes[0].name;
        sweep.heat_y = sweep.axes.size() > 1 ? sweep.axes[1].name : "";
        if (file.contains("heat_map")) {
            const json &h = file["heat_map"];
            sweep.heat_x = h.value("x", sweep.heat_x);
            sweep.heat_y = h.value("y", sweep.heat_y);
            sweep.heat_metric = h.value("metric", "");
            const auto &known = heat_map_metrics();
            if (!sweep.heat_metric.empty() &&
                std::find(known.begin(), known.end(), sweep.heat_metric) == known.end()) {
                std::string names;
                for (const std::string &k : known)
                    names += (names.empty() ? "" : ", ") + k;
                throw SetupError("heat_map: no metric " + sweep.heat_metric + " (" + names + ")");
            }
        }
        for (const std::string &name : {sweep.heat_x, sweep.heat_y}) {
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

} // namespace ami_link
