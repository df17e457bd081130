// Fuzz target: the sweep file's reader. The input is the file's text. A file
// that reads must give what the reader promises (at least one axis, every
// case of the axes' product once, in index order, the first axis slowest,
// each named by its values; the heat map's x an axis, its y none or
// another, a known metric);
// one that does not must give a SetupError that names the file. Anything
// else escaping the reader is a finding. Files of more than 10 000 cases are
// left out: each case is a whole link's settings, and a million of them (the
// reader's limit) are a run's worth of memory, not a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "link/sweep/sweep.h"

namespace {

constexpr const char *kPath = "fuzzed.json";
constexpr double kMostCases = 10000;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// The cases the file's axes would make, as far as its JSON says.
double cases_of(const std::string &text) {
    const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object() || !file.contains("axes") ||
        !file["axes"].is_array())
        return 0;
    double count = 1;
    for (const nlohmann::json &axis : file["axes"])
        if (axis.is_object() && axis.contains("values") && axis["values"].is_array())
            count *= static_cast<double>(std::max<size_t>(axis["values"].size(), 1));
    return count;
}

bool is_axis(const ami_link::Sweep &sweep, const std::string &name) {
    return std::any_of(sweep.axes.begin(), sweep.axes.end(),
                       [&](const ami_link::SweepAxis &a) { return a.name == name; });
}

void check_read(const ami_link::Sweep &sweep) {
    require(!sweep.axes.empty());
    size_t count = 1;
    for (const ami_link::SweepAxis &a : sweep.axes) {
        require(!a.values.empty());
        count *= a.values.size();
    }
    require(sweep.cases.size() == count);
    for (size_t i = 0; i < count; ++i) {
        const ami_link::SweepCase &c = sweep.cases[i];
        require(c.index == static_cast<long>(i) && c.values.size() == sweep.axes.size());
        size_t rest = i, stride = count;
        std::string name;
        for (size_t k = 0; k < sweep.axes.size(); ++k) {
            const ami_link::SweepAxis &a = sweep.axes[k];
            stride /= a.values.size();
            require(c.values[k] == a.values[rest / stride]);
            rest %= stride;
            name += (name.empty() ? "" : ", ") + a.name + "=" + c.values[k];
        }
        require(c.name == name);
    }
    require(is_axis(sweep, sweep.heat_x));
    require(sweep.heat_y.empty() || (is_axis(sweep, sweep.heat_y) && sweep.heat_y != sweep.heat_x));
    const auto &known = ami_link::heat_map_metrics();
    require(sweep.heat_metric.empty() ||
            std::find(known.begin(), known.end(), sweep.heat_metric) != known.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (cases_of(text) > kMostCases)
        return 0;
    try {
        check_read(ami_link::read_sweep_text(kPath, text));
    } catch (const ami_link::SetupError &e) {
        const std::string what = e.what();
        require(what.rfind(std::string(kPath) + ":", 0) == 0);
    }
    return 0;
}
