// The pulse responses, and the impulse, step and pulse responses together.
#include "link/report/plot_drawers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace ami_link::plot {

namespace {

// Marks at every bit-spaced cursor of a pulse response, the main one at
// its peak.
void cursor_marks(const std::vector<double> &t, const std::vector<double> &y, size_t peak_index,
                  int spb, int colour) {
    std::vector<double> cx, cy;
    // Starting at the remainder keeps the walk in step with the peak: peak_index 200 with spb 32
    // starts at 200 % 32 = 8 and passes 40, 72 and so on up to 200 itself. spb must be positive,
    // and t at least as long as y.
    for (size_t i = peak_index % static_cast<size_t>(spb); i < y.size();
         i += static_cast<size_t>(spb)) {
        cx.push_back(t[i]);
        cy.push_back(y[i]);
    }
    plcol0(colour);
    plpoin(static_cast<PLINT>(cx.size()), cx.data(), cy.data(), 4);
    // Back to black, so that what is drawn next does not inherit the marks' colour.
    plcol0(kBlack);
}

} // namespace

// Impulse, step and pulse responses of the three stages. The pulse
// responses are the data; a step is the sum of its pulse response at every
// whole bit before, s(t) = sum_k p(t - k UI), and an impulse response the
// slope of its step.
void response_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result) {
    const double ui = config.bit_time();
    const double T = config.sample_interval();
    const int spb = config.samples_per_bit;
    const std::vector<double> *pulses[3] = {&result.pulse_channel, &result.pulse_tx,
                                            &result.pulse_rx};
    // The peak is sought by magnitude, so an inverted pulse is found too; of equal peaks the first
    // wins.
    size_t peak = 0;
    for (size_t i = 0; i < result.pulse_rx.size(); ++i)
        if (std::fabs(result.pulse_rx[i]) > std::fabs(result.pulse_rx[peak]))
            peak = i;
    // The window runs from 6 bits before the peak to 20 after it, clipped to the response. With 32
    // samples per bit and the peak at 500 it is 308 up to, but not including, 1140.
    const long from = std::max(0L, static_cast<long>(peak) - 6 * spb);
    const long to =
        std::min(static_cast<long>(result.pulse_rx.size()), static_cast<long>(peak) + 20 * spb);
    std::vector<double> t;
    std::vector<std::vector<double>> pulse(3), step(3), impulse(3);
    // The window comes from the Rx response but cuts all three, and p[k] is read unchecked, so the
    // other two responses must reach `to` as well.
    for (int s = 0; s < 3; ++s) {
        const std::vector<double> &p = *pulses[s];
        // The step is summed over the whole response, not just the window, because its terms reach
        // back before `from`.
        std::vector<double> full(p.size());
        // Each entry builds on the one a bit earlier, which already holds the rest of the sum:
        // with spb 4, full[9] = p[9] + full[5] = p[9] + p[5] + p[1].
        for (size_t i = 0; i < p.size(); ++i)
            full[i] = p[i] + (i >= static_cast<size_t>(spb) ? full[i - spb] : 0.0);
        for (long i = from; i < to; ++i) {
            const size_t k = static_cast<size_t>(i);
            pulse[static_cast<size_t>(s)].push_back(p[k]);
            step[static_cast<size_t>(s)].push_back(full[k]);
            // Dividing by T gives a slope per second, and ui turns it into one per UI: where T is
            // a 32nd of ui, a rise of 0.01 in one sample is 0.32 per UI. Sample 0 has no
            // predecessor and gets 0.
            impulse[static_cast<size_t>(s)].push_back(k > 0 ? (full[k] - full[k - 1]) / T * ui
                                                            : 0.0);
        }
    }
    // Time counts from the start of the response, not from the peak, and gets one entry per
    // windowed sample to match the curves.
    for (long i = from; i < to; ++i)
        t.push_back(static_cast<double>(i) * T / ui);
    const char *names[3] = {"channel", "channel + Tx", "channel + Tx + Rx"};
    const int colours[3] = {kBlue, kOrange, kRed};
    // `data` points at the local vectors above; the loop below compares that address to tell which
    // panel it is drawing.
    struct Panel {
        const std::vector<std::vector<double>> *data;
        const char *title;
        const char *unit;
        double top;
    };
    // A panel spans top - 0.25 to top - 0.04 of the page height. The tops lie 0.32 apart, which
    // leaves 0.11 between panels for titles and labels.
    const Panel panels[] = {
        {&impulse, "Impulse responses (step slopes); the Rx spikes a UI apart are its DFE taps",
         "impulse (1/UI)", 0.97},
        {&step, "Step responses", "step (V per V)", 0.65},
        {&pulse, "Pulse responses (marks at each cursor)", "pulse (V per V)", 0.33}};
    pladv(0);
    for (const Panel &panel : panels) {
        plvpor(0.1, 0.97, panel.top - 0.25, panel.top - 0.04);
        // The range is taken over the three stages together, so their curves share one vertical
        // scale.
        const auto [lo, hi] = range_of(*panel.data);
        // One time axis for the three: numbered on the lowest panel only,
        // so that no panel's numbers meet the next one's title.
        const bool lowest = panel.data == &pulse;
        frame(t.front(), t.back(), lo, hi, lowest ? "bcgnst" : "bcgst", "bcgnstv");
        plschr(0, 0.8);
        // Only the pulse panel, with its top at 0.33, passes this test and names the time axis.
        pllab(panel.top < 0.4 ? "time (UI)" : "", panel.unit, panel.title);
        plschr(0, 1);
        for (size_t s = 0; s < panel.data->size(); ++s)
            line(t, (*panel.data)[s], colours[s]);
        // `peak` indexes the full response, while t and pulse[2] begin at `from`, so the offset
        // comes off. It cannot go negative, as `from` is never beyond the peak.
        if (panel.data == &pulse)
            cursor_marks(t, pulse[2], peak - static_cast<size_t>(from), spb, kRed);
    }
    // Just the file's name, without its folders, goes into the legend.
    const std::string source = channel.file.empty()
                                   ? std::string("built-in line")
                                   : std::filesystem::path(channel.file).filename().string();
    // Over the impulses' flat tail, clear of the steps.
    plvpor(0.1, 0.97, 0.72, 0.93);
    // The viewport just set is the impulse panel's own box again (0.97 - 0.25 = 0.72 to 0.97 -
    // 0.04 = 0.93), now with plain unit coordinates.
    plwind(0, 1, 0, 1);
    legend({{names[0] + std::string(" (") + source + ")", colours[0]},
            {names[1], colours[1]},
            {names[2], colours[2]}},
           PL_POSITION_TOP | PL_POSITION_RIGHT);
}

// The pulse responses alone, with the cursors marked.
void pulse_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result) {
    const double ui = config.bit_time();
    const double T = config.sample_interval();
    // The same search and window as in response_plot, so that both plots show the same stretch of
    // time.
    size_t peak = 0;
    for (size_t i = 0; i < result.pulse_rx.size(); ++i)
        if (std::fabs(result.pulse_rx[i]) > std::fabs(result.pulse_rx[peak]))
            peak = i;
    const long spb = config.samples_per_bit;
    const long from = std::max(0L, static_cast<long>(peak) - 6 * spb);
    const long to =
        std::min(static_cast<long>(result.pulse_rx.size()), static_cast<long>(peak) + 20 * spb);
    std::vector<double> t;
    std::vector<std::vector<double>> y(3);
    const std::vector<double> *series[3] = {&result.pulse_channel, &result.pulse_tx,
                                            &result.pulse_rx};
    // One loop fills the times and all three curves, which keeps them equally long; cursor_marks
    // relies on that when it indexes t by the length of y.
    for (long i = from; i < to; ++i) {
        t.push_back(static_cast<double>(i) * T / ui);
        for (int s = 0; s < 3; ++s)
            y[static_cast<size_t>(s)].push_back((*series[s])[static_cast<size_t>(i)]);
    }
    const auto [lo, hi] = range_of(y);
    pladv(0);
    plvpor(0.1, 0.95, 0.1, 0.91);
    // front() and back() need at least one sample in the window, so pulse_rx must not be empty.
    frame(t.front(), t.back(), lo, hi, "bcgnst", "bcgnstv");
    const std::string source = channel.file.empty()
                                   ? std::string("built-in line")
                                   : std::filesystem::path(channel.file).filename().string();
    pllab("time (UI)", "pulse response (V per V)",
          ("Pulse responses (" + source + "), marks at each cursor").c_str());
    const char *names[3] = {"channel", "channel + Tx", "channel + Tx + Rx"};
    const int colours[3] = {kBlue, kOrange, kRed};
    std::vector<LegendEntry> entries;
    for (int s = 0; s < 3; ++s) {
        line(t, y[static_cast<size_t>(s)], colours[s]);
        entries.push_back({names[s], colours[s]});
    }
    // Drawn after the curves so that the marks lie on top, with the peak again counted from the
    // window's start.
    cursor_marks(t, y[2], peak - static_cast<size_t>(from), static_cast<int>(spb), kRed);
    legend(entries, PL_POSITION_TOP | PL_POSITION_RIGHT);
}

} // namespace ami_link::plot
