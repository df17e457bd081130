// The jitter analysis: histograms and spectra of the time-interval errors.
#include "link/report/plot_drawers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace ami_link::plot {

// The jitter analysis: the time-interval errors' histograms (the data
// crossings' and the recovered clock's, against the ideal clock fitted to
// it) and their spectra, the periodic lines marked.
void jitter_plot(const JitterFigures &j) {
    // The figures hold times in seconds; dividing by the unit interval turns them into UI for both
    // plots.
    const double ui = j.ui_s;
    // Two subpages, one above the other: the first pladv(0) opens the histograms, the second the
    // spectra. The split is undone at the end.
    plssub(1, 2);
    pladv(0);
    std::vector<double> data_x, data_y, clock_x, clock_y;

    // Turns bin counts into the log10 of their share of the histogram's total: 50 of 1000 edges
    // give log10(0.05) = -1.3. A total of zero counts as 1, so nothing divides by zero, and the
    // floor of 1e-7 puts empty bins at -7, under the axis that starts at -6.
    const auto shares = [&](const Histogram &h, std::vector<double> &x, std::vector<double> &y) {
        long total = 0;
        for (long c : h.count)
            total += c;
        for (size_t b = 0; b < h.centre.size(); ++b) {
            x.push_back(h.centre[b] / ui);
            y.push_back(std::log10(std::max(
                static_cast<double>(h.count[b]) / static_cast<double>(std::max(total, 1L)), 1e-7)));
        }
    };
    shares(j.data_histogram, data_x, data_y);
    shares(j.clock_histogram, clock_x, clock_y);
    auto [lo, hi] = range_of({data_x, clock_x});
    // The axis is symmetric about zero and at least 0.01 UI to either side, so that errors of zero
    // still give the frame a width. With lo -0.02 and hi 0.05 it runs from -0.0525 to 0.0525.
    const double reach = std::max({std::fabs(lo), std::fabs(hi), 0.01});
    const double top = 0;
    plvpor(0.1, 0.95, 0.15, 0.88);
    frame(-1.05 * reach, 1.05 * reach, -6, top, "bcgnst", "bcgnstvl");
    pllab("time-interval error (UI)", "share of edges in each bin", "");
    plmtex("t", 1.5, 0.5, 0.5, "Jitter: time-interval error against the ideal clock");
    line(data_x, data_y, kBlue);
    // The clock's times sit on its phase steps: points, not a comb.
    plcol0(kRed);
    for (size_t b = 0; b < clock_x.size(); ++b)
        if (j.clock_histogram.count[b] > 0)
            plpoin(1, &clock_x[b], &clock_y[b], 17);
    plcol0(kBlack);
    legend({{"data crossings", kBlue}, {"recovered clock (points)", kRed}},
           PL_POSITION_TOP | PL_POSITION_RIGHT);
    pladv(0);
    std::vector<double> fd, ad, fc, ac;
    // Both axes are logarithms, so entry 0 is left out: a zero frequency there would have none.
    const auto decades = [&](const Spectrum &s, std::vector<double> &f, std::vector<double> &a) {
        for (size_t k = 1; k < s.frequency_hz.size(); ++k) {
            f.push_back(std::log10(s.frequency_hz[k] / 1e6));
            a.push_back(std::log10(std::max(s.amplitude_s[k] / ui, 1e-7)));
        }
    };
    decades(j.data_spectrum, fd, ad);
    decades(j.clock_spectrum, fc, ac);
    auto [flo, fhi] = range_of({fd, fc});
    auto [alo, ahi] = range_of({ad, ac});
    plvpor(0.1, 0.95, 0.15, 0.88);
    // At least one decade of frequency, and 1.5 decades of free height above the highest
    // amplitude.
    frame(flo, std::max(fhi, flo + 1), std::floor(alo), std::ceil(ahi) + 1.5, "bcgnstl",
          "bcgnstvl");
    pllab("frequency (MHz)", "amplitude (UI, peak)", "");
    plmtex("t", 1.5, 0.5, 0.5, "Spectra: data TIE less its data-dependent part, and clock TIE");
    line(fd, ad, kBlue, 1, 1);
    line(fc, ac, kRed, 1, 1);
    std::vector<LegendEntry> entries = {{"data crossings", kBlue}, {"recovered clock", kRed}};
    // At most the first three lines are marked, their labels stepping down from 0.9 to 0.82 and
    // 0.74 so that close lines stay readable.
    for (size_t k = 0; k < j.periodic.size() && k < 3; ++k) {
        char label[64];
        std::snprintf(label, sizeof label, "%.4f UI at %.4g MHz", j.periodic[k].amplitude_s / ui,
                      j.periodic[k].frequency_hz / 1e6);
        vertical_mark(std::log10(j.periodic[k].frequency_hz / 1e6), kGreen, label,
                      0.9 - 0.08 * static_cast<double>(k));
    }
    if (!j.periodic.empty())
        entries.push_back({"periodic lines", kGreen, 2});
    legend(entries, PL_POSITION_TOP | PL_POSITION_RIGHT);
    plssub(1, 1);
}

} // namespace ami_link::plot
