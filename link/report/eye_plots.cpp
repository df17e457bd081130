// The eyes: the time domain's density with its opening and contours, and the
// statistical flow's.
#include "link/report/plot_drawers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ami_link::plot {

namespace {

// The colour and style of each contour BER.
LegendEntry contour_style(double ber, int style) {
    const int colour = ber >= 1e-3 ? kGreen : ber >= 1e-6 ? kBlue : ber >= 1e-9 ? kViolet : kBlack;
    char text[48];
    std::snprintf(text, sizeof text, "1e%d", static_cast<int>(std::lround(std::log10(ber))));
    return {text, colour, style};
}

// A contour's two edges over the window, repeated a UI either side.
void draw_contour(const BerContour &c, int colour, int style) {
    for (double shift : {-1.0, 0.0, 1.0}) {
        std::vector<double> x;
        for (double phase : c.phase_ui)
            x.push_back(phase + shift);
        line(x, c.upper, colour, style, 1.5);
        line(x, c.lower, colour, style, 1.5);
    }
}

// The contours and their legend entries; a contour the eye does not open to
// is named closed, not left out, so that its BER is not read as unmeasured.
void draw_contours(const std::vector<BerContour> &contours, int style,
                   std::vector<LegendEntry> &entries) {
    for (const BerContour &c : contours) {
        LegendEntry e = contour_style(c.ber, style);
        if (c.phase_ui.empty())
            e.text += " closed";
        else
            draw_contour(c, e.colour, e.style);
        entries.push_back(e);
    }
}

// A legend of one row under the viewport's x label: `title`, then each
// entry's text in its colour, the lines' colours being the key.
void text_legend(const char *title, const std::vector<LegendEntry> &entries) {
    PLFLT d0, d1, e0, e1, mx0, mx1, my0, my1;
    plgvpd(&d0, &d1, &e0, &e1);
    plgspa(&mx0, &mx1, &my0, &my1); // the subpage in mm
    const double width_mm = (d1 - d0) * (mx1 - mx0);
    const double scale = char_scale();
    plschr(0, 0.85 * scale);
    double at = 0;
    const auto put = [&](const std::string &text, int colour) {
        plcol0(colour);
        plmtex("b", 6.2, at, 0, text.c_str());
        PLFLT standard, height; // mm; a character is about 0.75 of its height wide
        plgchr(&standard, &height);
        at += (0.75 * height * static_cast<double>(text.size() + 2)) / width_mm;
    };
    put(title, kBlack);
    for (const LegendEntry &e : entries)
        put(e.text, e.colour);
    plcol0(kBlack);
    plschr(0, scale);
}

} // namespace

void eye_plot(const LinkConfig &config, const LinkResult &result, const FinalContours &statistical,
              SvgRaster *svg) {
    const int nx = EyeAccumulator::kDensityX, ny = EyeAccumulator::kDensityY;
    std::vector<double> z(result.density.size());
    double zmax = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        z[i] = std::log10(1 + result.density[i]);
        zmax = std::max(zmax, z[i]);
    }
    zmax = std::max(zmax, 1.0);
    const double v = result.density_vmax;
    pladv(0);
    plvpor(0.1, 0.84, 0.17, 0.91);
    plwind(-1, 1, -v, v);
    draw_density(z, nx, ny, 0, zmax, svg);
    frame(-1, 1, -v, v, "bcnst", "bcnstv");
    pllab("time from the data instant (UI)", "receiver output (V)",
          "Eye at the receiver's clock (time domain, after Ignore_Bits)");
    const double w = result.time_domain.width_ui / 2, h = result.time_domain.height / 2;
    if (h > 0 && w > 0) {
        const double bx[] = {-w, w, w, -w, -w}, by[] = {-h, -h, h, h, -h};
        plcol0(kRed);
        plwidth(2);
        plline(5, bx, by);
        plwidth(1);
        plcol0(kBlack);
    }
    segment(0, -v, 0, v, kGrey, 1);
    std::vector<LegendEntry> entries;
    draw_contours(result.time_domain.contours, 1, entries);
    if (config.statistical)
        for (const BerContour &c : statistical())
            if (c.ber == config.target_ber) {
                const std::string name = "statistical " + contour_style(c.ber, 1).text;
                if (c.phase_ui.empty())
                    entries.push_back({name + " closed", kOrange, 1});
                else {
                    draw_contour(c, kOrange, 1);
                    entries.push_back({name, kOrange, 1});
                }
            }
    char text[160];
    std::snprintf(text, sizeof text, "opening %.1f mV x %.3f UI (red frame)",
                  1e3 * result.time_domain.height, result.time_domain.width_ui);
    plschr(0, 0.85);
    plmtex("b", -4.1, 0.02, 0, text);
    plmtex("b", -2.8, 0.02, 0,
           result.has_final ? "contours: levels counted, then Gaussian tails; statistical: at the "
                              "final codes"
                            : "contours: levels counted, then Gaussian tails");
    if (config.statistical) {
        std::snprintf(
            text, sizeof text, "statistical eye at BER %.0e: %.1f mV x %.3f UI (Init codes)",
            config.target_ber, 1e3 * result.statistical.height, result.statistical.width_ui);
        plmtex("b", -1.5, 0.02, 0, text);
    }
    plschr(0, 1);
    colour_bar(0, zmax, "samples per cell (log scale)", "bcvtml");
    if (!entries.empty())
        text_legend("BER contours:", entries);
}

// The statistical flow's eye: its probability density over two UI, each
// phase's column over the levels a one or a zero takes with the
// interference of every other cursor, and its BER contours.
void statistical_eye_plot(const LinkConfig &config, const LinkResult &result, SvgRaster *svg) {
    const EyeFigures &eye = result.statistical;
    const EyeDensity &d = eye.density;
    const int spb = config.samples_per_bit, rows = d.rows;
    const int phases = static_cast<int>(d.phase_ui.size());
    pladv(0);
    plvpor(0.1, 0.84, 0.17, 0.91);
    const double v = d.vmax > 0 ? d.vmax : 1;
    plwind(-1, 1, -v, v);
    if (phases == spb && rows > 0) {
        // Column c over [-1 + c / spb, -1 + (c + 1) / spb): the mean of the
        // phases at its edges (phase j at list index j + spb / 2, a UI on
        // repeating).
        const int nx = 2 * spb;
        std::vector<double> z(static_cast<size_t>(nx) * rows);
        double zmax = kBerFloorDecades + 1;
        const auto at = [&](int c, int r) {
            const int k = ((c + spb / 2) % spb + spb) % spb;
            return d.p[static_cast<size_t>(k) * rows + static_cast<size_t>(r)];
        };
        for (int c = 0; c < nx; ++c)
            for (int r = 0; r < rows; ++r) {
                const double p = 0.5 * (at(c, r) + at(c + 1, r));
                const double l = std::log10(std::max(p, std::pow(10.0, kBerFloorDecades)));
                z[static_cast<size_t>(c) * rows + static_cast<size_t>(r)] = l;
                zmax = std::max(zmax, l);
            }
        draw_density(z, nx, rows, kBerFloorDecades, zmax, svg);
        colour_bar(kBerFloorDecades, zmax, "probability per cell (log scale)", "bcvtml");
    }
    frame(-1, 1, -v, v, "bcnst", "bcnstv");
    // The title a little higher than PLplot puts it, clear of the line below it.
    pllab("time from the data instant (UI)", "receiver output (V)", "");
    plmtex("t", 2.6, 0.5, 0.5, "Statistical eye (AMI_Init, the receiver at its Init codes)");
    segment(0, -v, 0, v, kGrey, 1);
    std::vector<LegendEntry> entries;
    draw_contours(eye.contours, 1, entries);
    char text[160];
    std::snprintf(text, sizeof text, "at BER %.0e: %.1f mV x %.3f UI; grey: the data instant",
                  config.target_ber, 1e3 * eye.height, eye.width_ui);
    plschr(0, 0.85);
    plmtex("t", 1.0, 0, 0, text);
    plschr(0, 1);
    if (!entries.empty())
        text_legend("BER contours:", entries);
}

} // namespace ami_link::plot
