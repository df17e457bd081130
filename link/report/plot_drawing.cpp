// The parts every plot is drawn with.
#include "link/report/plot_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "link/report/polyline.h"

namespace ami_link::plot {

namespace {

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

} // namespace

// The character scale in force, to restore after a helper's own.
double char_scale() {
    PLFLT standard, current;
    plgchr(&standard, &current);
    return standard > 0 ? current / standard : 1;
}

void line(const std::vector<double> &x, const std::vector<double> &y, int colour, int style,
          double width) {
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
void vertical_mark(double x, int colour, const std::string &label, double along) {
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

// PLplot's own legend, in a framed box with a white background: inside the
// viewport at `position`, or outside it where `position` says so, offset by
// x and y (fractions of the viewport).
void legend(const std::vector<LegendEntry> &entries, PLINT position, double x, double y,
            int columns) {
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
           double ytick) {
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

} // namespace ami_link::plot
