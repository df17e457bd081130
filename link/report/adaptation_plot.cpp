// The receiver's adaptation: its codes and clock phase over the run.
#include "link/report/plot_drawers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ami_link::plot {

namespace {

// The declared range of a receiver parameter, where the .ami file gives one.
bool declared_range(const ModelSetup &rx, const std::vector<std::string> &path, double &lo,
                    double &hi) {
    for (const ami_kit::DeclaredParameter &p : rx.ami.parameters)
        if (p.path == path && p.format == "Range" && p.format_values.size() == 3) {
            lo = std::atof(p.format_values[1].c_str());
            hi = std::atof(p.format_values[2].c_str());
            return true;
        }
    return false;
}

// A whole tick step for integer codes over [lo, hi]: 1, 2, 5, 10, ...
double integer_step(double lo, double hi) {
    const double span = hi - lo;
    for (double step : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0})
        if (span / step <= 8)
            return step;
    return 0;
}

// Each panel's viewport starts this far into its sixth of the page, so that
// its axis title clears the tick labels and stays on the page.
constexpr double kPanelLeft = 0.2;

// PLplot's own labels put the y title five characters out, off a panel this
// small; it goes just outside tick labels of `tick_chars` characters instead.
void panel_labels(const char *x, const char *y, const char *title, double tick_chars) {
    pllab(x, "", title);
    plmtex("l", tick_chars + 0.6, 0.5, 0.5, y);
}

} // namespace

void adaptation_plot(const AdaptationTrace &trace, const ModelSetup &rx) {
    std::vector<double> kbit;
    for (double b : trace.bit)
        kbit.push_back(b / 1000);
    const double x0 = kbit.front(), x1 = std::max(kbit.back(), kbit.front() + 0.001);
    const double ignore = static_cast<double>(rx.ignore_bits) / 1000;
    struct Series {
        const std::vector<double> *values;
        std::vector<std::string> parameter;
        const char *name;
        int colour;
    };
    struct Panel {
        const char *title;
        std::vector<Series> series;
    };
    const std::vector<Panel> panels = {
        {"peaking-filter setting", {{&trace.codes[0], {"coeff", "0"}, "setting", kBlue}}},
        {"feedback tap codes",
         {{&trace.codes[1], {"coeff", "1"}, "tap 1", kBlue},
          {&trace.codes[2], {"coeff", "2"}, "tap 2", kOrange},
          {&trace.codes[3], {"coeff", "3"}, "tap 3", kGreen},
          {&trace.codes[4], {"coeff", "4"}, "tap 4", kViolet}}},
        {"offset code (reported)", {{&trace.codes[5], {"coeff", "5"}, "offset", kBlue}}},
        {"clock phase (1/256 UI)", {{&trace.phase, {"CDR1", "phase_out"}, "phase", kBlue}}}};
    // A merged history's lowest and highest of a series, drawn thin around it.
    const auto bounds = [&trace](const std::vector<double> *v) {
        using Pair = std::pair<const std::vector<double> *, const std::vector<double> *>;
        if (trace.phase_low.empty())
            return Pair{nullptr, nullptr};
        if (v == &trace.phase)
            return Pair{&trace.phase_low, &trace.phase_high};
        const size_t k = static_cast<size_t>(v - trace.codes);
        return Pair{&trace.codes_low[k], &trace.codes_high[k]};
    };
    plssub(3, 2);
    // One key for all panels, in the sixth place, which nothing else uses:
    // inside a panel it would cover a curve.
    std::vector<LegendEntry> key;
    bool any_limits = false;
    for (const Panel &p : panels) {
        pladv(0);
        plschr(0, 1.2);
        std::vector<std::vector<double>> values;
        bool limits = false;
        for (const Series &s : p.series) {
            values.push_back(*s.values);
            if (const auto [low, high] = bounds(s.values); low != nullptr) {
                values.push_back(*low);
                values.push_back(*high);
            }
            double lo, hi;
            if (declared_range(rx, s.parameter, lo, hi)) {
                values.push_back({lo, hi});
                limits = true;
            }
        }
        auto [lo, hi] = range_of(values);
        lo = std::floor(lo);
        hi = std::ceil(hi);
        // Three-digit tick labels (the clock's phase) are wider than "-30":
        // the panel starts further in, its title further out.
        const bool wide_ticks = hi >= 100;
        plvpor(kPanelLeft + (wide_ticks ? 0.04 : 0), 0.95, 0.17, 0.85);
        frame(x0, x1, lo, hi, "bcgnst", "bcgnstv", integer_step(lo, hi));
        panel_labels("bit (thousands)", "code", p.title, wide_ticks ? 3.8 : 3);
        for (const Series &s : p.series) {
            if (const auto [low, high] = bounds(s.values); low != nullptr) {
                line(kbit, *low, s.colour, 1, 0.5);
                line(kbit, *high, s.colour, 1, 0.5);
            }
            line(kbit, *s.values, s.colour);
            if (p.series.size() > 1)
                key.push_back({std::string("feedback ") + s.name, s.colour});
            double dlo, dhi;
            if (declared_range(rx, s.parameter, dlo, dhi)) {
                segment(x0, dlo, x1, dlo, s.colour, 2);
                segment(x0, dhi, x1, dhi, s.colour, 2);
            }
        }
        if (ignore > x0 && ignore < x1)
            vertical_mark(ignore, kGrey, "Ignore_Bits", 0.55);
        any_limits = any_limits || limits;
    }
    // Where the clock sat after Ignore_Bits: one bar per phase code.
    pladv(0);
    plschr(0, 1.2);
    std::vector<double> after;
    for (size_t i = 0; i < trace.bit.size(); ++i)
        if (trace.bit[i] >= static_cast<double>(rx.ignore_bits))
            after.push_back(trace.phase[i]);
    if (after.empty())
        after = trace.phase;
    const auto [plo, phi] = std::minmax_element(after.begin(), after.end());
    const double lo = std::floor(*plo) - 2, hi = std::ceil(*phi) + 3;
    std::vector<double> share(static_cast<size_t>(hi - lo), 0.0);
    for (double ph : after)
        share[static_cast<size_t>(ph - lo)] += 1.0 / static_cast<double>(after.size());
    const double top = *std::max_element(share.begin(), share.end()) * 1.1;
    // Its shares' labels are a character wider than the codes'.
    plvpor(kPanelLeft + 0.06, 0.95, 0.17, 0.85);
    frame(lo, hi, 0, top, "bcnst", "bcgnstv");
    panel_labels("phase code (1/256 UI)", "share of reports", "phase after Ignore_Bits", 4);
    plcol0(kBlue);
    for (size_t k = 0; k < share.size(); ++k)
        if (share[k] > 0) {
            const double left = lo + static_cast<double>(k);
            const PLFLT bx[] = {left + 0.1, left + 0.9, left + 0.9, left + 0.1};
            const PLFLT by[] = {0, 0, share[k], share[k]};
            plfill(4, bx, by);
        }
    plcol0(kBlack);
    key.insert(key.begin(), {"setting, offset, phase", kBlue});
    if (any_limits)
        key.push_back({"declared limits", kBlack, 2});
    if (ignore > x0 && ignore < x1)
        key.push_back({"Ignore_Bits", kGrey, 2});
    pladv(0);
    plvpor(0.05, 0.95, 0.17, 0.85);
    plwind(0, 1, 0, 1);
    plschr(0, 1);
    legend(key, PL_POSITION_TOP | PL_POSITION_LEFT, 0.02, 0.02);
    plschr(0, 1);
    plssub(1, 1);
}

} // namespace ami_link::plot
