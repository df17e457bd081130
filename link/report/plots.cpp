// The plots, with PLplot's cairo driver: SVG for the page, PNG when asked.
#include <plplot/plplot.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "link/report/polyline.h"
#include "link/report/receiver_filter.h"
#include "link/report/report.h"
#include "link/report/svg_raster.h"
#include "link/sweep/sweep.h"

namespace ami_link {

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// The bathtub's lowest decade: BER below 1e-16 is shown at the floor.
constexpr double kBerFloorDecades = -16;

// The character scale in force, to restore after a helper's own.
double char_scale() {
    PLFLT standard, current;
    plgchr(&standard, &current);
    return standard > 0 ? current / standard : 1;
}

enum Colour { kBlack = 1, kBlue, kRed, kGreen, kOrange, kViolet, kGrey };

// One plot file: the device, the page, a white background and a palette of
// black axes and distinct line colours.
class PlotFile {
  public:
    PlotFile(const std::string &path, const char *device) {
        plsdev(device);
        plsfnam(path.c_str());
        plspage(0, 0, kWidth, kHeight, 0, 0);
        plscolbg(255, 255, 255);
        plinit();
        plscol0(kBlack, 0, 0, 0);
        plscol0(kBlue, 31, 119, 180);
        plscol0(kRed, 214, 39, 40);
        plscol0(kGreen, 44, 160, 44);
        plscol0(kOrange, 255, 127, 14);
        plscol0(kViolet, 148, 103, 189);
        plscol0(kGrey, 150, 150, 150);
        plcol0(kBlack);
    }
    ~PlotFile() { plend(); }
    PlotFile(const PlotFile &) = delete;
    PlotFile &operator=(const PlotFile &) = delete;
};

// The points of a line within a quarter of a page unit of the whole: each
// point drawn costs the SVG a number pair, and most of a long series lies
// on straight stretches or within one column of the page.
void drawn_points(const std::vector<double> &x, const std::vector<double> &y,
                  std::vector<double> &dx, std::vector<double> &dy) {
    PLFLT x0, x1, y0, y1, d0, d1, e0, e1;
    plgvpw(&x0, &x1, &y0, &y1);
    plgvpd(&d0, &d1, &e0, &e1);
    const double sx = (d1 - d0) * kWidth / (x1 - x0), sy = (e1 - e0) * kHeight / (y1 - y0);
    std::vector<double> px, py;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        px.push_back((x[i] - x0) * sx);
        py.push_back((y[i] - y0) * sy);
    }
    dx.clear();
    dy.clear();
    for (size_t i : points_to_draw(px, py, 0.25)) {
        dx.push_back(x[i]);
        dy.push_back(y[i]);
    }
}

// Line style 2 dashed, 3 dotted, in longer strokes than the library's own:
// each stroke is a path of its own in the SVG.
void line_style(int style) {
    static constexpr PLINT kDashMark[] = {3000}, kDashSpace[] = {2000};
    static constexpr PLINT kDotMark[] = {700}, kDotSpace[] = {1500};
    if (style == 2)
        plstyl(1, kDashMark, kDashSpace);
    else if (style == 3)
        plstyl(1, kDotMark, kDotSpace);
    else
        pllsty(style);
}

void line(const std::vector<double> &x, const std::vector<double> &y, int colour, int style = 1,
          double width = 2) {
    plcol0(colour);
    line_style(style);
    plwidth(width);
    std::vector<double> dx, dy;
    drawn_points(x, y, dx, dy);
    plline(static_cast<PLINT>(dx.size()), dx.data(), dy.data());
    plwidth(1);
    pllsty(1);
    plcol0(kBlack);
}

void segment(double x0, double y0, double x1, double y1, int colour, int style) {
    const PLFLT x[] = {x0, x1}, y[] = {y0, y1};
    plcol0(colour);
    line_style(style);
    plwidth(1.5);
    plline(2, x, y);
    plwidth(1);
    pllsty(1);
    plcol0(kBlack);
}

// A vertical marker across the window with its label at the top.
void vertical_mark(double x, int colour, const std::string &label, double along = 0.97) {
    PLFLT xmin, xmax, ymin, ymax;
    plgvpw(&xmin, &xmax, &ymin, &ymax);
    segment(x, ymin, x, ymax, colour, 2);
    plcol0(colour);
    const double scale = char_scale();
    plschr(0, 0.75 * scale);
    plptex(x + 0.005 * (xmax - xmin), ymin + along * (ymax - ymin), 1, 0, 0, label.c_str());
    plschr(0, scale);
    plcol0(kBlack);
}

struct LegendEntry {
    std::string text;
    int colour;
    int style = 1;
};

// PLplot's own legend, in a framed box with a white background: inside the
// viewport at `position`, or outside it where `position` says so, offset by
// x and y (fractions of the viewport).
void legend(const std::vector<LegendEntry> &entries, PLINT position, double x = 0.01,
            double y = 0.01, int columns = 1) {
    const PLINT n = static_cast<PLINT>(entries.size());
    std::vector<PLINT> options(entries.size(), PL_LEGEND_LINE), colours, styles;
    std::vector<PLFLT> widths(entries.size(), 2);
    std::vector<const char *> texts;
    for (const LegendEntry &e : entries) {
        colours.push_back(e.colour);
        styles.push_back(e.style);
        texts.push_back(e.text.c_str());
    }
    PLFLT width, height;
    const double scale = char_scale();
    plschr(0, 0.85 * scale);
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             position | ((position & PL_POSITION_OUTSIDE) ? 0 : PL_POSITION_INSIDE) |
                 PL_POSITION_VIEWPORT,
             x, y, 0.06, 0, kBlack, 1, 0, columns, n, options.data(), 1.0, 1.0, 1.8, 0,
             colours.data(), texts.data(), nullptr, nullptr, nullptr, nullptr, colours.data(),
             styles.data(), widths.data(), nullptr, nullptr, nullptr, nullptr);
    plschr(0, scale);
}

// PLplot's own colour bar beside the viewport, over values lo..hi of
// colour map 1, its axis labelled.
void colour_bar(double lo, double hi, const char *label, const char *axis_options) {
    const PLINT labels[] = {PL_COLORBAR_LABEL_RIGHT};
    const char *texts[] = {label};
    const char *axes[] = {axis_options};
    const PLFLT ticks[] = {0};
    const PLINT sub_ticks[] = {0};
    const PLFLT values[] = {lo, hi};
    const PLFLT *value_arrays[] = {values};
    const PLINT counts[] = {2};
    PLFLT width, height;
    plschr(0, 0.85);
    plcolorbar(&width, &height, PL_COLORBAR_GRADIENT | PL_COLORBAR_LABEL_RIGHT,
               PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT, 0.02, 0, 0.03, 1, 0,
               kBlack, 1, 0, 0, 0, 0, 1, labels, texts, 1, axes, ticks, sub_ticks, counts,
               value_arrays);
    plschr(0, 1);
}

// A frame in world coordinates with the given viewport, ticks chosen by
// PLplot or, for integer data, at whole steps.
void frame(double x0, double x1, double y0, double y1, const char *xopt, const char *yopt,
           double ytick = 0) {
    plwind(x0, x1, y0, y1);
    plcol0(kBlack);
    plbox(xopt, 0, 0, yopt, ytick, ytick > 0 ? 1 : 0);
}

std::pair<double, double> range_of(const std::vector<std::vector<double>> &series) {
    double lo = 1e300, hi = -1e300;
    for (const auto &s : series)
        for (double v : s) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(hi > lo)) {
        lo -= 1;
        hi += 1;
    }
    const double pad = 0.05 * (hi - lo);
    return {lo - pad, hi + pad};
}

// The colour map of densities: white through blue and yellow to red, at
// these points of colour map 1, linear between them.
constexpr int kDensityPoints = 5;
constexpr PLFLT kDensityAt[kDensityPoints] = {0, 0.02, 0.4, 0.75, 1};
constexpr PLFLT kDensityRed[kDensityPoints] = {1, 0.85, 0.1, 1, 0.85};
constexpr PLFLT kDensityGreen[kDensityPoints] = {1, 0.9, 0.3, 0.85, 0.1};
constexpr PLFLT kDensityBlue[kDensityPoints] = {1, 1, 0.8, 0.1, 0.1};
constexpr int kDensityColours = 256;

void density_colours() {
    plscmap1n(kDensityColours);
    plscmap1l(1, kDensityPoints, kDensityAt, kDensityRed, kDensityGreen, kDensityBlue, nullptr);
}

// The same colour map as 8-bit RGB, colour i of kDensityColours.
std::vector<std::array<uint8_t, 3>> density_palette() {
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < kDensityColours; ++i) {
        const double at = static_cast<double>(i) / (kDensityColours - 1);
        int k = 0;
        while (k + 2 < kDensityPoints && at > kDensityAt[k + 1])
            ++k;
        const double w = (at - kDensityAt[k]) / (kDensityAt[k + 1] - kDensityAt[k]);
        const auto mix = [&](const PLFLT *c) {
            return static_cast<uint8_t>(std::lround(255 * (c[k] + w * (c[k + 1] - c[k]))));
        };
        palette.push_back({mix(kDensityRed), mix(kDensityGreen), mix(kDensityBlue)});
    }
    return palette;
}

// A density drawn into an SVG plot after the plotting library closes it:
// the image and where the viewport lies in the SVG's user space.
struct SvgRaster {
    PaletteImage image;
    double x = 0, y = 0, width = 0, height = 0;
};

// z[column * ny + row] (row 0 at the bottom) over the current viewport's
// whole window, colours from zmin to zmax. Into `svg` when given, at its
// own resolution; else through the plotting library.
void draw_density(const std::vector<double> &z, int nx, int ny, double zmin, double zmax,
                  SvgRaster *svg) {
    PLFLT x0, x1, y0, y1;
    plgvpw(&x0, &x1, &y0, &y1);
    density_colours();
    if (svg == nullptr) {
        std::vector<const double *> columns(static_cast<size_t>(nx));
        for (int x = 0; x < nx; ++x)
            columns[static_cast<size_t>(x)] = z.data() + static_cast<size_t>(x) * ny;
        plimage(columns.data(), nx, ny, x0, x1, y0, y1, zmin, zmax, x0, x1, y0, y1);
        return;
    }
    PLFLT d0, d1, e0, e1; // the viewport, normalised to the page
    plgvpd(&d0, &d1, &e0, &e1);
    svg->x = d0 * kWidth;
    svg->y = (1 - e1) * kHeight;
    svg->width = (d1 - d0) * kWidth;
    svg->height = (e1 - e0) * kHeight;
    PaletteImage &image = svg->image;
    image.width = nx;
    image.height = ny;
    image.palette = density_palette();
    image.index.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny), 0);
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            const double c =
                (z[static_cast<size_t>(x) * ny + static_cast<size_t>(y)] - zmin) / (zmax - zmin);
            const int i = std::clamp(static_cast<int>(std::floor(c * kDensityColours)), 0,
                                     kDensityColours - 1);
            image.index[static_cast<size_t>(ny - 1 - y) * nx + static_cast<size_t>(x)] =
                static_cast<uint8_t>(i);
        }
}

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

// The contours, and their legend entries with `what` after each BER.
void draw_contours(const std::vector<BerContour> &contours, int style, const char *what,
                   std::vector<LegendEntry> &entries) {
    for (const BerContour &c : contours) {
        if (c.phase_ui.empty())
            continue;
        LegendEntry e = contour_style(c.ber, style);
        draw_contour(c, e.colour, e.style);
        e.text += what;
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

void eye_plot(const LinkConfig &config, const LinkResult &result, SvgRaster *svg) {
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
    draw_contours(result.time_domain.contours, 1, "", entries);
    // The statistical flow at the codes the time domain ended on, where it ran.
    const EyeFigures &statistical =
        result.has_final ? result.statistical_final : result.statistical;
    if (config.statistical)
        for (const BerContour &c : statistical.contours)
            if (c.ber == config.target_ber && !c.phase_ui.empty()) {
                draw_contour(c, kOrange, 1);
                entries.push_back({"statistical " + contour_style(c.ber, 1).text, kOrange, 1});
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
        std::snprintf(text, sizeof text, "statistical eye at BER %.0e: %.1f mV x %.3f UI",
                      config.target_ber, 1e3 * result.statistical.height,
                      result.statistical.width_ui);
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
    pllab("time from the data instant (UI)", "receiver output (V)",
          "Statistical eye (AMI_Init, the receiver at its Init codes)");
    segment(0, -v, 0, v, kGrey, 1);
    std::vector<LegendEntry> entries;
    draw_contours(eye.contours, 1, "", entries);
    char text[160];
    std::snprintf(text, sizeof text, "at BER %.0e: %.1f mV x %.3f UI; grey: the data instant",
                  config.target_ber, 1e3 * eye.height, eye.width_ui);
    plschr(0, 0.85);
    plmtex("t", 1.0, 0, 0, text);
    plschr(0, 1);
    if (!entries.empty())
        text_legend("BER contours:", entries);
}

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
    plvpor(0.1, 0.95, 0.1, 0.68);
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

// Marks at every bit-spaced cursor of a pulse response, the main one at
// its peak.
void cursor_marks(const std::vector<double> &t, const std::vector<double> &y, size_t peak_index,
                  int spb, int colour) {
    std::vector<double> cx, cy;
    for (size_t i = peak_index % static_cast<size_t>(spb); i < y.size();
         i += static_cast<size_t>(spb)) {
        cx.push_back(t[i]);
        cy.push_back(y[i]);
    }
    plcol0(colour);
    plpoin(static_cast<PLINT>(cx.size()), cx.data(), cy.data(), 4);
    plcol0(kBlack);
}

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
    size_t peak = 0;
    for (size_t i = 0; i < result.pulse_rx.size(); ++i)
        if (std::fabs(result.pulse_rx[i]) > std::fabs(result.pulse_rx[peak]))
            peak = i;
    const long from = std::max(0L, static_cast<long>(peak) - 6 * spb);
    const long to =
        std::min(static_cast<long>(result.pulse_rx.size()), static_cast<long>(peak) + 20 * spb);
    std::vector<double> t;
    std::vector<std::vector<double>> pulse(3), step(3), impulse(3);
    for (int s = 0; s < 3; ++s) {
        const std::vector<double> &p = *pulses[s];
        std::vector<double> full(p.size());
        for (size_t i = 0; i < p.size(); ++i)
            full[i] = p[i] + (i >= static_cast<size_t>(spb) ? full[i - spb] : 0.0);
        for (long i = from; i < to; ++i) {
            const size_t k = static_cast<size_t>(i);
            pulse[static_cast<size_t>(s)].push_back(p[k]);
            step[static_cast<size_t>(s)].push_back(full[k]);
            impulse[static_cast<size_t>(s)].push_back(k > 0 ? (full[k] - full[k - 1]) / T * ui
                                                            : 0.0);
        }
    }
    for (long i = from; i < to; ++i)
        t.push_back(static_cast<double>(i) * T / ui);
    const char *names[3] = {"channel", "channel + Tx", "channel + Tx + Rx"};
    const int colours[3] = {kBlue, kOrange, kRed};
    struct Panel {
        const std::vector<std::vector<double>> *data;
        const char *title;
        const char *unit;
        double top;
    };
    const Panel panels[] = {
        {&impulse, "Impulse responses (step slopes); the Rx spikes a UI apart are its DFE taps",
         "impulse (1/UI)", 0.97},
        {&step, "Step responses", "step (V per V)", 0.65},
        {&pulse, "Pulse responses (marks at each cursor)", "pulse (V per V)", 0.33}};
    pladv(0);
    for (const Panel &panel : panels) {
        plvpor(0.1, 0.97, panel.top - 0.25, panel.top - 0.04);
        const auto [lo, hi] = range_of(*panel.data);
        // One time axis for the three: numbered on the lowest panel only,
        // so that no panel's numbers meet the next one's title.
        const bool lowest = panel.data == &pulse;
        frame(t.front(), t.back(), lo, hi, lowest ? "bcgnst" : "bcgst", "bcgnstv");
        plschr(0, 0.8);
        pllab(panel.top < 0.4 ? "time (UI)" : "", panel.unit, panel.title);
        plschr(0, 1);
        for (size_t s = 0; s < panel.data->size(); ++s)
            line(t, (*panel.data)[s], colours[s]);
        if (panel.data == &pulse)
            cursor_marks(t, pulse[2], peak - static_cast<size_t>(from), spb, kRed);
    }
    const std::string source = channel.file.empty()
                                   ? std::string("built-in line")
                                   : std::filesystem::path(channel.file).filename().string();
    // Over the impulses' flat tail, clear of the steps.
    plvpor(0.1, 0.97, 0.72, 0.93);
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
    for (long i = from; i < to; ++i) {
        t.push_back(static_cast<double>(i) * T / ui);
        for (int s = 0; s < 3; ++s)
            y[static_cast<size_t>(s)].push_back((*series[s])[static_cast<size_t>(i)]);
    }
    const auto [lo, hi] = range_of(y);
    pladv(0);
    plvpor(0.1, 0.95, 0.1, 0.91);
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
    cursor_marks(t, y[2], peak - static_cast<size_t>(from), static_cast<int>(spb), kRed);
    legend(entries, PL_POSITION_TOP | PL_POSITION_RIGHT);
}

// The channel's insertion loss from its impulse response (any channel),
// with the file's insertion and return losses where it came from a
// Touchstone file; the Nyquist frequency marked.
// T sum x[n] e^{-j 2 pi f n T}, the phasor turned by one multiplication a
// sample: no sine or cosine per sample.
// The samples after the last above 1e-9 of the largest change nothing a
// plot in dB shows, and are left out.
std::complex<double> spectrum_at(const std::vector<double> &x, double T, double f) {
    // The phasor turned by real arithmetic: a complex product checks for
    // infinities and NaN on every call.
    const double turn_re = std::cos(2 * M_PI * f * T), turn_im = -std::sin(2 * M_PI * f * T);
    double re = 1, im = 0, sum_re = 0, sum_im = 0;
    double peak = 0;
    for (double v : x)
        peak = std::max(peak, std::fabs(v));
    size_t end = x.size();
    while (end > 0 && std::fabs(x[end - 1]) <= 1e-9 * peak)
        --end;
    for (size_t i = 0; i < end; ++i) {
        sum_re += x[i] * re;
        sum_im += x[i] * im;
        const double next_re = re * turn_re - im * turn_im;
        im = re * turn_im + im * turn_re;
        re = next_re;
    }
    return {T * sum_re, T * sum_im};
}

double decibels(double magnitude) { return 20 * std::log10(std::max(magnitude, 1e-12)); }

// The receiver's peaking filter at a setting, with its name; empty where
// the model cannot give it.
struct FilterCurve {
    std::vector<double> impulse;
    std::string name;
};

// The peaking filter at the receiver's AMI_Init codes and at the codes the
// time domain ended on, each from the model's own AMI_Init.
std::vector<FilterCurve> receiver_filters(const LinkConfig &config, const LinkResult &result,
                                          const ModelSetup &rx) {
    std::vector<FilterCurve> curves;
    if (result.pulse_tx.empty())
        return curves;
    const std::vector<double> through =
        impulse_of_pulse(result.pulse_tx, config.samples_per_bit, config.sample_interval());
    FinalCodes init;
    if (read_final_codes(result.rx_init.parameters_out, init))
        curves.push_back({peaking_filter_impulse(config, rx, through,
                                                 parameters_at_codes(rx, rx.parameters, init)),
                          "Rx filter, setting " + std::to_string(init.setting) + " (AMI_Init)"});
    if (result.has_final)
        curves.push_back(
            {peaking_filter_impulse(config, rx, through, result.rx_final_parameters),
             "Rx filter, setting " + std::to_string(result.final_codes.setting) + " (final)"});
    std::erase_if(curves, [](const FilterCurve &c) { return c.impulse.empty(); });
    return curves;
}

void frequency_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result,
                    const ModelSetup &rx_model) {
    const double nyquist = config.bit_rate / 2;
    const double top = 3 * nyquist, T = config.sample_interval();
    const int spb = config.samples_per_bit;
    // The transmitter's response as the ratio of the impulse responses
    // after and before it: unlike a pulse's, an impulse's spectrum has no
    // zeros at the bit rate to divide by.
    const std::vector<double> before = impulse_of_pulse(result.pulse_channel, spb, T),
                              after = impulse_of_pulse(result.pulse_tx, spb, T);
    const std::vector<FilterCurve> filters = receiver_filters(config, result, rx_model);
    std::vector<double> ghz, il, tx, product;
    std::vector<std::vector<double>> rx(filters.size());
    for (int k = 1; k <= 120; ++k) {
        const double f = top * k / 120;
        ghz.push_back(f / 1e9);
        il.push_back(decibels(std::abs(spectrum_at(channel.impulse, T, f))));
        if (result.pulse_tx.empty())
            continue;
        const double c = std::abs(spectrum_at(before, T, f)),
                     t = std::abs(spectrum_at(after, T, f));
        tx.push_back(decibels(t / std::max(c, 1e-300)));
        for (size_t s = 0; s < filters.size(); ++s)
            rx[s].push_back(decibels(std::abs(spectrum_at(filters[s].impulse, T, f))));
        product.push_back(il.back() + tx.back() + (rx.empty() ? 0.0 : rx.back().back()));
    }
    const std::vector<double> &stage_ghz = ghz;
    std::vector<std::vector<double>> all = {il, tx, product};
    all.insert(all.end(), rx.begin(), rx.end());
    const FrequencyResponse &r = channel.response;
    const bool two_port = std::filesystem::path(channel.file).extension() == ".s2p";
    std::vector<double> fghz, fil, rl_in, rl_out;
    for (size_t k = 0; k < r.freq_hz.size(); ++k) {
        fghz.push_back(r.freq_hz[k] / 1e9);
        fil.push_back(-r.insertion_loss_db[k]);
        rl_in.push_back(-std::min(r.return_loss_in_db[k], 80.0));
        rl_out.push_back(-std::min(r.return_loss_out_db[k], 80.0));
    }
    if (!fghz.empty())
        all.insert(all.end(), {fil, rl_in, rl_out});
    const auto [lo, hi] = range_of(all);
    // Up to three times Nyquist, where the stages are drawn: a file's
    // points beyond say nothing of this link.
    const double xmax = ghz.back();
    pladv(0);
    plvpor(0.1, 0.95, 0.1, 0.91);
    frame(0, xmax, std::max(lo, -100.0), std::max(hi, 1.0), "bcgnst", "bcgnstv");
    const std::string source = channel.file.empty()
                                   ? channel.description
                                   : std::filesystem::path(channel.file).filename().string();
    pllab("frequency (GHz)", "gain (dB)", ("Frequency responses: " + source).c_str());
    std::vector<LegendEntry> entries;
    line(ghz, il, kBlue);
    entries.push_back({"channel (the impulse response used)", kBlue});
    if (!tx.empty()) {
        line(stage_ghz, tx, kOrange);
        entries.push_back({"Tx (output filter and FFE)", kOrange});
        for (size_t s = 0; s < rx.size(); ++s) {
            line(stage_ghz, rx[s], kGreen, s == 0 ? 1 : 2);
            entries.push_back({filters[s].name, kGreen, s == 0 ? 1 : 2});
        }
        line(stage_ghz, product, kRed);
        entries.push_back(
            {rx.empty() ? std::string("channel x Tx") : "channel x Tx x Rx filter (last)", kRed});
    }
    if (!fghz.empty()) {
        const char *s = two_port ? "S" : "SDD";
        // Colours of their own: red and orange are the stages'.
        line(fghz, fil, kViolet, 2);
        line(fghz, rl_in, kGrey);
        line(fghz, rl_out, kBlack, 2);
        entries.push_back({std::string(s) + "21 (the file)", kViolet, 2});
        entries.push_back({std::string(s) + "11 (the file)", kGrey});
        entries.push_back({std::string(s) + "22 (the file)", kBlack, 2});
    }
    char text[64];
    std::snprintf(text, sizeof text, "Nyquist %.4g GHz", nyquist / 1e9);
    vertical_mark(nyquist / 1e9, kBlack, text, 0.93);
    legend(entries, PL_POSITION_BOTTOM | PL_POSITION_LEFT);
}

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
        plvpor(0.15, 0.95, 0.17, 0.85);
        frame(x0, x1, lo, hi, "bcgnst", "bcgnstv", integer_step(lo, hi));
        pllab("bit (thousands)", "code", p.title);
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
    plvpor(0.15, 0.95, 0.17, 0.85);
    frame(lo, hi, 0, top, "bcnst", "bcgnstv");
    pllab("phase code (1/256 UI)", "share of reports", "clock phase after Ignore_Bits");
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

// The jitter analysis: the time-interval errors' histograms (the data
// crossings' and the recovered clock's, against the ideal clock fitted to
// it) and their spectra, the periodic lines marked.
void jitter_plot(const JitterFigures &j) {
    const double ui = j.ui_s;
    plssub(1, 2);
    pladv(0);
    std::vector<double> data_x, data_y, clock_x, clock_y;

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
    frame(flo, std::max(fhi, flo + 1), std::floor(alo), std::ceil(ahi) + 1.5, "bcgnstl",
          "bcgnstvl");
    pllab("frequency (MHz)", "amplitude (UI, peak)", "");
    plmtex("t", 1.5, 0.5, 0.5, "Spectra: data TIE less its data-dependent part, and clock TIE");
    line(fd, ad, kBlue, 1, 1);
    line(fc, ac, kRed, 1, 1);
    std::vector<LegendEntry> entries = {{"data crossings", kBlue}, {"recovered clock", kRed}};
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

// Each plot to its files: SVG always, PNG when asked.
template <typename Draw>
void each_file(const std::string &stem, bool png, std::vector<std::string> *written, Draw draw) {
    std::vector<std::pair<const char *, const char *>> files = {{".svg", "svgcairo"}};
    if (png)
        files.push_back({".png", "pngcairo"});
    for (const auto &[extension, device] : files) {
        {
            PlotFile plot(stem + extension, device);
            draw();
        }
        if (written != nullptr)
            written->push_back(std::filesystem::path(stem + extension).filename().string());
    }
}

// A density plot to its files as each_file does, the SVG's density placed
// under its drawing once the plotting library has closed the file.
template <typename Draw>
void each_density_file(const std::string &stem, bool png, std::vector<std::string> *written,
                       Draw draw) {
    SvgRaster raster;
    {
        PlotFile plot(stem + ".svg", "svgcairo");
        draw(&raster);
    }
    if (raster.image.width > 0)
        insert_under_drawing(stem + ".svg", svg_image_element(raster.image, raster.x, raster.y,
                                                              raster.width, raster.height));
    if (written != nullptr)
        written->push_back(std::filesystem::path(stem + ".svg").filename().string());
    if (png) {
        {
            PlotFile plot(stem + ".png", "pngcairo");
            draw(nullptr);
        }
        if (written != nullptr)
            written->push_back(std::filesystem::path(stem + ".png").filename().string());
    }
}

} // namespace

std::vector<std::string> plot_files(const LinkConfig &config, const LinkResult &result,
                                    const AdaptationTrace &trace, const PlotOptions &options) {
    std::vector<std::string> stems;
    if (config.time_domain)
        stems.push_back("eye");
    if (config.statistical)
        stems.push_back("statistical_eye");
    stems.insert(stems.end(), {"bathtub", "pulse_responses", "responses", "frequency_response"});
    if (config.time_domain && !trace.bit.empty())
        stems.push_back("adaptation");
    if (config.time_domain && result.has_jitter && result.jitter.valid)
        stems.push_back("jitter");
    std::vector<std::string> files;
    for (const std::string &s : stems) {
        files.push_back(s + ".svg");
        if (options.png)
            files.push_back(s + ".png");
    }
    return files;
}

std::vector<PlotId> group_plots(PlotGroup group, const LinkConfig &config, const LinkResult &result,
                                const AdaptationTrace &trace) {
    std::vector<PlotId> plots;
    switch (group) {
    case PlotGroup::kInit:
        if (config.statistical)
            plots.push_back(PlotId::kStatisticalEye);
        plots.insert(plots.end(), {PlotId::kPulses, PlotId::kResponses});
        break;
    case PlotGroup::kTimeDomain:
        plots.push_back(PlotId::kBathtub);
        if (config.time_domain && !trace.bit.empty())
            plots.push_back(PlotId::kAdaptation);
        if (config.time_domain && result.has_jitter && result.jitter.valid)
            plots.push_back(PlotId::kJitter);
        plots.push_back(PlotId::kFrequency);
        break;
    case PlotGroup::kFinal:
        if (config.time_domain)
            plots.push_back(PlotId::kEye);
        break;
    }
    return plots;
}

void write_plot(PlotId plot, const std::string &dir, const LinkConfig &config,
                const Channel &channel, const LinkResult &result, const AdaptationTrace &trace,
                const ModelSetup &rx, const PlotOptions &options) {
    const auto stem = [&](const char *name) {
        return (std::filesystem::path(dir) / name).string();
    };
    switch (plot) {
    case PlotId::kStatisticalEye:
        each_density_file(stem("statistical_eye"), options.png, nullptr,
                          [&](SvgRaster *svg) { statistical_eye_plot(config, result, svg); });
        break;
    case PlotId::kPulses:
        each_file(stem("pulse_responses"), options.png, nullptr,
                  [&] { pulse_plot(config, channel, result); });
        break;
    case PlotId::kResponses:
        each_file(stem("responses"), options.png, nullptr,
                  [&] { response_plot(config, channel, result); });
        break;
    case PlotId::kBathtub:
        each_file(stem("bathtub"), options.png, nullptr, [&] { bathtub_plot(config, result); });
        break;
    case PlotId::kAdaptation:
        each_file(stem("adaptation"), options.png, nullptr, [&] { adaptation_plot(trace, rx); });
        break;
    case PlotId::kJitter:
        each_file(stem("jitter"), options.png, nullptr, [&] { jitter_plot(result.jitter); });
        break;
    case PlotId::kFrequency:
        each_file(stem("frequency_response"), options.png, nullptr,
                  [&] { frequency_plot(config, channel, result, rx); });
        break;
    case PlotId::kEye:
        each_density_file(stem("eye"), options.png, nullptr,
                          [&](SvgRaster *svg) { eye_plot(config, result, svg); });
        break;
    }
}

void write_plot_group(PlotGroup group, const std::string &dir, const LinkConfig &config,
                      const Channel &channel, const LinkResult &result,
                      const AdaptationTrace &trace, const ModelSetup &rx,
                      const PlotOptions &options) {
    for (PlotId plot : group_plots(group, config, result, trace))
        write_plot(plot, dir, config, channel, result, trace, rx, options);
}

std::vector<std::string> write_plots(const std::string &dir, const LinkConfig &config,
                                     const Channel &channel, const LinkResult &result,
                                     const AdaptationTrace &trace, const ModelSetup &rx,
                                     const PlotOptions &options) {
    for (PlotGroup group : {PlotGroup::kInit, PlotGroup::kTimeDomain, PlotGroup::kFinal})
        write_plot_group(group, dir, config, channel, result, trace, rx, options);
    return plot_files(config, result, trace, options);
}

void write_heat_map(const std::string &path_stem, const HeatMap &map, bool png) {
    const int nx = static_cast<int>(map.x.values.size()),
              ny = static_cast<int>(map.y.values.size());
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
    if (!std::isfinite(zmin))
        zmin = zmax = 0;
    // From zero where no value is below it, else from the least (the colour
    // bar says where).
    const double lo = std::min(zmin, 0.0), hi = zmax > lo ? zmax : lo + 1;
    each_file(path_stem, png, nullptr, [&] {
        pladv(0);
        plvpor(0.14, 0.84, 0.12, 0.9);
        plwind(0, nx, 0, ny);
        // Red for poor, green for good, the other way round where lower is better.
        const PLFLT at[] = {0, 0.5, 1};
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
                if (std::isnan(v))
                    plcol0(kGrey);
                else
                    plcol1(std::clamp((v - lo) / (hi - lo), 0.0, 1.0));
                plfill(4, cx, cy);
            }
        plcol0(kBlack);
        plbox("bc", 0, 0, "bc", 0, 0);
        for (int i = 0; i < nx; ++i)
            plmtex("b", 1.5, (i + 0.5) / nx, 0.5, map.x.values[static_cast<size_t>(i)].c_str());
        for (int j = 0; j < ny; ++j)
            plmtex("l", 1.5, (j + 0.5) / ny, 0.5, map.y.values[static_cast<size_t>(j)].c_str());
        // Each cell's value, the best of each row framed, cells of cases
        // with bit errors crossed.
        char text[48];
        for (int j = 0; j < ny; ++j) {
            int best = -1;
            for (int i = 0; i < nx; ++i) {
                const double v = shown[static_cast<size_t>(i)][static_cast<size_t>(j)];
                if (std::isnan(v)) {
                    plptex(i + 0.5, j + 0.45, 1, 0, 0.5, "no value");
                    continue;
                }
                const double held =
                    best < 0 ? 0 : shown[static_cast<size_t>(best)][static_cast<size_t>(j)];
                if (best < 0 || (map.higher_is_better ? v > held : v < held))
                    best = i;
                std::snprintf(text, sizeof text, map.format.c_str(), v);
                plptex(i + 0.5, j + 0.45, 1, 0, 0.5, text);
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

} // namespace ami_link

namespace ami_link {

namespace {

// How a column of sweep.csv is shown.
struct Metric {
    const char *column;
    const char *title;
    const char *unit; // of the shown value
    double scale;
    const char *format;
    bool higher_is_better;
};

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
    if (metric == "log10_ber") {
        const auto errors = row.value("errors", nlohmann::json()),
                   bits = row.value("bits_compared", nlohmann::json());
        if (!errors.is_number() || !bits.is_number() || bits.get<double>() <= 0)
            return std::nan("");
        const double e = errors.get<double>();
        return std::log10((e > 0 ? e : 3.0) / bits.get<double>());
    }
    const nlohmann::json v = row.value(metric, nlohmann::json());
    return v.is_number() ? v.get<double>() : std::nan("");
}

// Where axis `name` sits, and where `value` sits on it.
size_t axis_at(const Sweep &sweep, const std::string &name) {
    for (size_t a = 0; a < sweep.axes.size(); ++a)
        if (sweep.axes[a].name == name)
            return a;
    return sweep.axes.size();
}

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

HeatMap heat_map_of(const Sweep &sweep, const std::vector<nlohmann::json> &rows,
                    const std::string &metric_name) {
    const Metric &metric = metric_of(metric_name);
    const size_t ax = axis_at(sweep, sweep.heat_x), ay = axis_at(sweep, sweep.heat_y);
    HeatMap map;
    map.x = sweep.axes[ax < sweep.axes.size() ? ax : 0];
    map.y = ay < sweep.axes.size() ? sweep.axes[ay] : SweepAxis{"", {""}};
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
