// The sweep's heat maps: one metric over two of its axes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "link/report/plot_drawing.h"
#include "link/sweep/sweep.h"

namespace ami_link {

using namespace plot;

// Turns the grid into display units, finds the range its colours span, then hands each_file one
// drawing routine. values is indexed by column, then by row, and must hold a row entry for each x
// and y value of the map.
void write_heat_map(const std::string &path_stem, const HeatMap &map, bool png) {
    const int nx = static_cast<int>(map.x.values.size()),
              ny = static_cast<int>(map.y.values.size());
    // Infinite values become NaN here as well, so that one isnan test is enough for the rest of
    // the drawing.
    std::vector<std::vector<double>> shown(map.values.size());
    double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
    for (size_t i = 0; i < map.values.size(); ++i)
        for (double v : map.values[i]) {
            shown[i].push_back(std::isfinite(v) ? map.scale * v : std::nan(""));
            if (std::isfinite(v)) {
                zmin = std::min(zmin, shown[i].back());
                zmax = std::max(zmax, shown[i].back());
            }
        }
    // Without a finite value zmin is still infinite; zeros then give a scale from 0 to 1. The
    // upper end below is kept above the lower, as the colours divide by the difference: values of
    // 12 and 30 span 0 to 30, a grid of -5 alone spans -5 to -4.
    if (!std::isfinite(zmin))
        zmin = zmax = 0;
    // From zero where no value is below it, else from the least (the colour
    // bar says where).
    const double lo = std::min(zmin, 0.0), hi = zmax > lo ? zmax : lo + 1;
    // The routine only reads what it captures, so it draws the same picture however often it is
    // run.
    each_file(path_stem, png, nullptr, [&] {
        pladv(0);
        plvpor(0.14, 0.84, 0.12, 0.9);
        // One world unit per cell: cell (i, j) covers i to i + 1 and j to j + 1, with row 0 at the
        // bottom.
        plwind(0, nx, 0, ny);
        // Red for poor, green for good, the other way round where lower is better.
        const PLFLT at[] = {0, 0.5, 1};
        // Local to the routine, since the swap below changes them: each run has to start from the
        // same order.
        PLFLT r[] = {0.85, 1, 0.1}, g[] = {0.1, 0.85, 0.6}, b[] = {0.1, 0.2, 0.2};
        if (!map.higher_is_better) {
            std::swap(r[0], r[2]);
            std::swap(g[0], g[2]);
            std::swap(b[0], b[2]);
        }
        plscmap1n(256);
        plscmap1l(1, 3, at, r, g, b, nullptr);
        // Each cell filled: one colour per case, whatever the grid's size.
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) {
                const double v = shown[static_cast<size_t>(i)][static_cast<size_t>(j)];
                const PLFLT cx[] = {PLFLT(i), PLFLT(i + 1), PLFLT(i + 1), PLFLT(i)};
                const PLFLT cy[] = {PLFLT(j), PLFLT(j), PLFLT(j + 1), PLFLT(j + 1)};
                // Tested before the scaling, because clamp passes a NaN on. With lo 0 and hi 40, a
                // value of 30 takes the colour at 0.75.
                if (std::isnan(v))
                    plcol0(kGrey);
                else
                    plcol1(std::clamp((v - lo) / (hi - lo), 0.0, 1.0));
                plfill(4, cx, cy);
            }
        // The fills leave their own colour set; the box and the labels need black again.
        plcol0(kBlack);
        plbox("bc", 0, 0, "bc", 0, 0);
        // plmtex takes its position as a fraction of the viewport's side, not in cells: the second
        // of four columns is centred at 1.5 / 4 = 0.375.
        for (int i = 0; i < nx; ++i)
            plmtex("b", 1.5, (i + 0.5) / nx, 0.5, map.x.values[static_cast<size_t>(i)].c_str());
        for (int j = 0; j < ny; ++j)
            plmtex("l", 1.5, (j + 0.5) / ny, 0.5, map.y.values[static_cast<size_t>(j)].c_str());
        // Each cell's value, the best of each row framed, cells of cases
        // with bit errors crossed.
        char text[48];
        for (int j = 0; j < ny; ++j) {
            // Stays -1 until the row's first value; cells without one never compete for the frame.
            int best = -1;
            for (int i = 0; i < nx; ++i) {
                const double v = shown[static_cast<size_t>(i)][static_cast<size_t>(j)];
                if (std::isnan(v)) {
                    plptex(i + 0.5, j + 0.45, 1, 0, 0.5, "no value");
                    continue;
                }
                // The 0 only avoids indexing with -1; the test below does not look at it while
                // best is negative.
                const double held =
                    best < 0 ? 0 : shown[static_cast<size_t>(best)][static_cast<size_t>(j)];
                // A strict comparison, so that of equal values the leftmost keeps the frame.
                if (best < 0 || (map.higher_is_better ? v > held : v < held))
                    best = i;
                // The format must take exactly one double, the value already scaled.
                std::snprintf(text, sizeof text, map.format.c_str(), v);
                plptex(i + 0.5, j + 0.45, 1, 0, 0.5, text);
                // An empty errors grid means that no counts were given; otherwise it has the shape
                // of values.
                if (!map.errors.empty() &&
                    map.errors[static_cast<size_t>(i)][static_cast<size_t>(j)] > 0) {
                    std::snprintf(text, sizeof text, "%.0f errors",
                                  map.errors[static_cast<size_t>(i)][static_cast<size_t>(j)]);
                    plcol0(kBlack);
                    plptex(i + 0.5, j + 0.25, 1, 0, 0.5, text);
                    segment(i + 0.08, j + 0.08, i + 0.92, j + 0.92, kBlack, 1);
                }
            }
            if (best < 0)
                continue;
            // The fifth point repeats the first because plline does not close a shape. The inset
            // of 0.05 keeps the frames of neighbouring rows apart.
            const double bx[] = {best + 0.05, best + 0.95, best + 0.95, best + 0.05, best + 0.05};
            const double by[] = {j + 0.05, j + 0.05, j + 0.95, j + 0.95, j + 0.05};
            plwidth(3);
            plline(5, bx, by);
            plwidth(1);
        }
        pllab(map.x_label.c_str(), map.y_label.c_str(), map.title.c_str());
        char scale[96];
        std::snprintf(scale, sizeof scale, "%s, colours from %g", map.unit_label.c_str(), lo);
        colour_bar(lo, hi, scale, "bcvtm");
    });
}

namespace {

// How a column of sweep.csv is shown.
struct Metric {
    // Both the name a metric is chosen by and the key read from a row, except log10_ber, which
    // metric_value works out.
    const char *column;
    const char *title;
    const char *unit; // of the shown value
    // Applied only when drawing, after the best of several cases is chosen: 0.035 V is shown as 35
    // mV.
    double scale;
    const char *format;
    // Decides which case a cell keeps, which cell of a row is framed and which end of the scale is
    // green.
    bool higher_is_better;
};

// The first entry is also what metric_of returns for a name it does not find.
constexpr Metric kMetrics[] = {
    {"statistical_eye_height_v", "Statistical eye height", "eye height (mV)", 1e3, "%.1f", true},
    {"statistical_eye_width_ui", "Statistical eye width", "eye width (UI)", 1, "%.3f", true},
    {"time_domain_eye_height_v", "Time-domain eye height", "eye height (mV)", 1e3, "%.1f", true},
    {"time_domain_eye_width_ui", "Time-domain eye width", "eye width (UI)", 1, "%.3f", true},
    {"errors", "Bit errors after Ignore_Bits", "bit errors", 1, "%.0f", false},
    {"bits_compared", "Bits compared after Ignore_Bits", "bits", 1, "%.0f", true},
    {"channel_loss_db", "Channel loss at Nyquist", "loss (dB)", 1, "%.2f", false},
    {"log10_ber", "Bit error ratio (no error: the 95 % bound 3/bits)", "log10 BER", 1, "%.2f",
     false},
};

const Metric &metric_of(const std::string &name) {
    for (const Metric &m : kMetrics)
        if (name == m.column)
            return m;
    return kMetrics[0];
}

// The row's value of a metric, NaN where the run has none.
double metric_value(const nlohmann::json &row, const std::string &metric) {
    // With 1e6 bits compared, 5 errors give log10(5e-6) = -5.30, and none gives log10(3e-6) =
    // -5.52.
    if (metric == "log10_ber") {
        const auto errors = row.value("errors", nlohmann::json()),
                   bits = row.value("bits_compared", nlohmann::json());
        if (!errors.is_number() || !bits.is_number() || bits.get<double>() <= 0)
            return std::nan("");
        const double e = errors.get<double>();
        return std::log10((e > 0 ? e : 3.0) / bits.get<double>());
    }
    // A missing column reads as null, which is not a number and so ends as NaN.
    const nlohmann::json v = row.value(metric, nlohmann::json());
    return v.is_number() ? v.get<double>() : std::nan("");
}

// Where axis `name` sits, and where `value` sits on it.
size_t axis_at(const Sweep &sweep, const std::string &name) {
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        if (sweep.axes[a].name == name)
            return a;
    // One past the last index means not found; callers compare with the number of axes.
    return sweep.axes.size();
}

// Compared as text: a row must spell the value just as the axis lists it.
size_t value_at(const SweepAxis &axis, const std::string &value) {
    for (size_t v = 0; v < axis.values.size(); ++v)
        if (axis.values[v] == value)
            return v;
    return 0;
}

// The unit an axis is given in, where it has one.
std::string axis_label(const std::string &name) {
    if (name == "loss")
        return "loss at Nyquist (dB)";
    if (name == "bit-rate")
        return "bit rate (b/s)";
    if (name == "delay")
        return "delay (s)";
    if (name == "tx.Tx_Post_Tap_Ctrl" || name == "tx.Tx_Pre_Tap_Ctrl")
        return name + " (code)";
    return name;
}

} // namespace

const std::vector<std::string> &heat_map_metrics() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Metric &m : kMetrics)
            n.push_back(m.column);
        return n;
    }();
    return names;
}

// Several rows share a cell when the sweep has axes beyond the two drawn; each row is placed by
// its x and y values and merged into what the cell holds.
HeatMap heat_map_of(const Sweep &sweep, const std::vector<nlohmann::json> &rows,
                    const std::string &metric_name) {
    const Metric &metric = metric_of(metric_name);
    const size_t ax = axis_at(sweep, sweep.heat_x), ay = axis_at(sweep, sweep.heat_y);
    HeatMap map;
    // An unknown x axis falls back to the first, so the sweep needs at least one axis.
    map.x = sweep.axes[ax < sweep.axes.size() ? ax : 0];
    // Without a y axis the map gets a single row with an empty label, and every case goes to row
    // 0.
    map.y = ay < sweep.axes.size() ? sweep.axes[ay] : SweepAxis{"", {""}};
    // NaN marks a cell that no case has filled yet, which the merge below relies on.
    map.values.assign(map.x.values.size(), std::vector<double>(map.y.values.size(), std::nan("")));
    map.errors.assign(map.x.values.size(), std::vector<double>(map.y.values.size(), 0.0));
    for (const nlohmann::json &row : rows) {
        const size_t i = value_at(map.x, row[map.x.name].get<std::string>());
        const size_t j =
            ay < sweep.axes.size() ? value_at(map.y, row[map.y.name].get<std::string>()) : 0;
        const double v = metric_value(row, metric.column);
        double &cell = map.values[i][j];
        // The best over any other axes.
        if (std::isfinite(v) &&
            (std::isnan(cell) || (metric.higher_is_better ? v > cell : v < cell)))
            cell = v;
        // The most errors of any case in the cell, not those of the case whose value is kept:
        // 0.030 V without errors and 0.020 V with 4 show as 30.0 and 4 errors.
        const nlohmann::json errors = row.value("errors", nlohmann::json());
        if (errors.is_number())
            map.errors[i][j] = std::max(map.errors[i][j], errors.get<double>());
    }
    map.title = std::string(metric.title) +
                (sweep.axes.size() > 2 ? " (best over the other axes)" : "") +
                "; best of each row framed, cells with bit errors crossed";
    map.x_label = axis_label(map.x.name);
    map.y_label = axis_label(map.y.name);
    map.unit_label = metric.unit;
    map.scale = metric.scale;
    map.format = metric.format;
    map.higher_is_better = metric.higher_is_better;
    return map;
}

void write_sweep_heat_map(const Sweep &sweep, const std::vector<nlohmann::json> &rows,
                          const std::string &metric, const std::string &out) {
    write_heat_map((std::filesystem::path(out) / "heat_map").string(),
                   heat_map_of(sweep, rows, metric), true);
}

} // namespace ami_link
