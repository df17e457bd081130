// The bathtubs of both flows.
#include "link/report/plot_drawers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ami_link::plot {

void bathtub_plot(const LinkConfig &config, const LinkResult &result) {
    struct Curve {
        const Bathtub *tub;
        int colour;
        std::string name;
    };
    std::vector<Curve> curves;
    if (config.statistical)
        curves.push_back({&result.statistical.bathtub, kBlue, "statistical (AMI_Init)"});
    if (config.time_domain)
        curves.push_back(
            {&result.time_domain.bathtub, kRed, "time domain (AMI_GetWave, Gaussian tails)"});
    pladv(0);
    plvpor(0, 1, 0, 1);
    plmtex("t", -2, 0.5, 0.5, "Bathtub");
    // Room at the left for the decades' labels and the axis title beside them.
    plvpor(0.13, 0.95, 0.1, 0.68);
    frame(-0.5, 0.5, kBerFloorDecades, 0, "bcgnst", "bcgtl");
    // A label every other decade: sixteen would crowd the axis.
    for (int d = static_cast<int>(kBerFloorDecades); d <= 0; d += 2) {
        char decade[32];
        std::snprintf(decade, sizeof decade, "10#u%d#d", d);
        plmtex("lv", 0.7, (d - kBerFloorDecades) / -kBerFloorDecades, 1, decade);
    }
    pllab("sampling phase from the data instant (UI)", "", "");
    plmtex("l", 5.5, 0.5, 0.5, "bit error ratio");
    std::vector<LegendEntry> entries;
    for (const Curve &c : curves) {
        std::vector<double> l;
        for (double ber : c.tub->ber)
            l.push_back(std::max(std::log10(std::max(ber, 1e-300)), kBerFloorDecades));
        line(c.tub->phase_ui, l, c.colour);
        entries.push_back({c.name, c.colour});
    }
    // The target and the two phases named in the legend, not over the
    // curves or the axis.
    const double target = std::log10(config.target_ber);
    segment(-0.5, target, 0.5, target, kGreen, 2);
    char text[64];
    std::snprintf(text, sizeof text, "target BER %.0e", config.target_ber);
    entries.push_back({text, kGreen, 2});
    segment(0, kBerFloorDecades, 0, 0, kBlack, 2);
    entries.push_back({"data instant (the clock's sampling phase)", kBlack, 2});
    if (config.statistical) {
        const double best = result.statistical.best_phase_ui;
        segment(best, kBerFloorDecades, best, 0, kBlue, 2);
        entries.push_back({"statistical best phase", kBlue, 2});
    }
    legend(entries, PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0, 0.03);
}

} // namespace ami_link::plot
