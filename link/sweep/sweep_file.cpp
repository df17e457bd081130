// Reading a sweep file: its base link, its axes and the heat map (axes and metric),
// every key checked; the cases are expanded from them (cases.cpp).
#include <algorithm>
#include <fstream>
#include <sstream>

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
    // Booleans come out as the words true and false, which a numeric setting will not take; null,
    // arrays and objects have no text form here and are refused.
    if (value.is_number() || value.is_boolean())
        return value.dump();
    throw SetupError(key + ": a value must be a number or a string");
}

// nlohmann's message without its "[json.exception...] " prefix.
std::string plain(const std::exception &e) {
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'" becomes "number overflow
    // parsing '1e400'"; a message without "] " is kept whole.
    const std::string what = e.what();
    const size_t at = what.find("] ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

// The file's text as JSON; a SetupError says where it is not, or which
// number no double holds.
json parse_json(const std::string &path, const std::string &text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error &e) {
        throw SetupError(path + ": not a JSON object: " + plain(e));
    } catch (const json::out_of_range &e) {
        // "number overflow parsing '1e400'": the number, found again for its line.
        const std::string what = plain(e);
        // The number is what stands between the first and the last quote; without a pair of quotes
        // it stays empty and the message gives no line.
        const size_t open = what.find('\''), close = what.rfind('\'');
        const std::string number = open != std::string::npos && close > open
                                       ? what.substr(open + 1, close - open - 1)
                                       : "";
        // The line is one more than the newlines ahead of the number: with two before it, the
        // message starts with the path and ":3".
        const size_t at = number.empty() ? std::string::npos : text.find(number);
        const std::string line =
            at == std::string::npos
                ? ""
                : ":" + std::to_string(1 + std::count(text.begin(),
                                                      text.begin() + static_cast<long>(at), '\n'));
        throw SetupError(path + line + ": the number " + number +
                         " is out of range: numbers must lie within +-1.7976931348623157e308");
    }
}

void read_base(const json &base, LinkSettings &link) {
    if (!base.is_object())
        throw SetupError("base: must be an object");
    for (const auto &[key, value] : base.items()) {
        // The members of a nested "tx" or "rx" object become dotted keys, so "gain" inside "tx" is
        // applied as "tx.gain", the same as if the file had spelled it that way.
        if ((key == "tx" || key == "rx") && value.is_object()) {
            for (const auto &[name, v] : value.items())
                apply_setting(link, key + "." + name, value_text(key + "." + name, v));
            continue;
        }
        apply_setting(link, key, value_text(key, value));
    }
}

// Later steps count on these checks: read_sweep_text takes axes[0] without looking, and a product
// over an axis without values would have no cases. Names must differ because the heat map finds
// its axes by name.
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
    std::stringstream text;
    // An empty file gives empty text, which parse_json then refuses as not being JSON.
    text << in.rdbuf();
    return read_sweep_text(path, text.str());
}

Sweep read_sweep_text(const std::string &path, const std::string &text) {
    // This stays outside the try because parse_json's messages already carry the path, and the
    // handlers below would put it in a second time.
    const json file = parse_json(path, text);
    if (!file.is_object())
        throw SetupError(path + ": not a JSON object");
    try {
        for (const auto &[key, value] : file.items())
            if (key != "base" && key != "axes" && key != "heat_map")
                throw SetupError("unknown key " + key + " (base, axes, heat_map)");
        Sweep sweep;
        if (file.contains("base")) {
            // read_base goes first, so the settings are copied only once they are known to be an
            // object with keys and values that can be applied. Without a base, base_settings stays
            // an empty object.
            read_base(file["base"], sweep.base);
            sweep.base_settings = file["base"];
        }
        // A const json must not be indexed by a key it lacks, so a missing "axes" is passed as
        // null, which read_axes refuses with its own message.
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
            // An empty metric passes as no choice made; any other must be a known one, and the
            // message lists those there are.
            if (!sweep.heat_metric.empty() &&
                std::find(known.begin(), known.end(), sweep.heat_metric) == known.end()) {
                std::string names;
                for (const std::string &k : known)
                    names += (names.empty() ? "" : ", ") + k;
                throw SetupError("heat_map: no metric " + sweep.heat_metric + " (" + names + ")");
            }
        }
        // An empty x would fall back to the first axis, one y the same as x
        // would draw only the diagonal: neither is a map of two axes.
        if (sweep.heat_x.empty())
            throw SetupError("heat_map: x must name an axis");
        // y keeps its default when the file gives only x: with axes loss and bit-rate, a heat_map
        // of just {"x": "bit-rate"} ends here, as y is bit-rate already. Swapping the two takes
        // both keys.
        if (sweep.heat_y == sweep.heat_x)
            throw SetupError("heat_map: x and y are both " + sweep.heat_x);
        for (const std::string &name : {sweep.heat_x, sweep.heat_y}) {
            // Only y can be empty by now, x having been tested above; that is the case of a sweep
            // with a single axis.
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
        // value() throws a json exception when heat_map is not an object or one of its entries is
        // not a string, and this gives such an error the file's path.
        throw SetupError(path + ": " + e.what());
    }
}

} // namespace ami_link
