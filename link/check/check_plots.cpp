// Line plots of the check.
#include "link/check/check_plots.h"

#include <plplot/plplot.h>

#include <algorithm>
#include <filesystem>

namespace ami_check {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 500;

// Draws one complete picture on one device, from plinit to plend. Device, file name, page size and
// background are set first because plinit takes them up when it opens the page.
void draw(const std::string &path, const char *device, const std::string &title,
          const std::string &x_label, const std::string &y_label,
          const std::vector<Series> &series) {
    plsdev(device);
    plsfnam(path.c_str());
    plspage(0, 0, kWidth, kHeight, 0, 0);
    plscolbg(255, 255, 255);
    plinit();
    const int colours[][3] = {{31, 119, 180}, {214, 39, 40},   {44, 160, 44},
                              {255, 127, 14}, {148, 103, 189}, {140, 86, 75}};
    // Colour 0 is the white background, 1 the black of axes and text, and 2 to 7 are the series.
    plscol0(1, 0, 0, 0);
    for (int i = 0; i < 6; ++i)
        plscol0(2 + i, colours[i][0], colours[i][1], colours[i][2]);
    plcol0(1);
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const Series &s : series)
        for (size_t i = 0; i < std::min(s.x.size(), s.y.size()); ++i) {
            x0 = std::min(x0, s.x[i]);
            x1 = std::max(x1, s.x[i]);
            y0 = std::min(y0, s.y[i]);
            y1 = std::max(y1, s.y[i]);
        }
    if (!(x1 > x0)) {
        x0 = 0;
        x1 = 1;
    }
    // A flat curve has no height to scale to: one at 3 gets 2 to 4, and the padding makes it 1.9
    // to 4.1.
    if (!(y1 > y0)) {
        y0 -= 1;
        y1 += 1;
    }
    const double pad = 0.05 * (y1 - y0);
    plenv(x0, x1, y0 - pad, y1 + pad, 0, 2);
    pllab(x_label.c_str(), y_label.c_str(), title.c_str());
    std::vector<PLINT> opts, line_colours, styles;
    std::vector<PLFLT> widths;
    std::vector<const char *> texts;
    for (size_t k = 0; k < series.size(); ++k) {
        const Series &s = series[k];
        // Six colours and three line styles go round: series 4 gets colour 6 and style 2, and
        // series 6 looks like series 0 again.
        const PLINT colour = static_cast<PLINT>(2 + k % 6);
        plcol0(colour);
        plwidth(2);
        pllsty(static_cast<PLINT>(1 + k % 3));
        plline(static_cast<PLINT>(std::min(s.x.size(), s.y.size())), s.x.data(), s.y.data());
        opts.push_back(PL_LEGEND_LINE);
        line_colours.push_back(colour);
        styles.push_back(static_cast<PLINT>(1 + k % 3));
        widths.push_back(2);
        // Points into the caller's series, which outlives the pllegend call.
        texts.push_back(s.name.c_str());
    }
    // Back to a thin, solid, black line, or the legend's box would take on the look of the last
    // curve.
    pllsty(1);
    plwidth(1);
    plcol0(1);
    const PLINT n = static_cast<PLINT>(series.size());
    std::vector<PLINT> text_colours(series.size(), 1), none(series.size(), 0);
    std::vector<PLFLT> zero(series.size(), 0);
    std::vector<const char *> no_symbol(series.size(), "");
    PLFLT legend_width = 0, legend_height = 0;
    if (n > 0)
        pllegend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
                 PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.02, 0.02, 0.1, 0, 1, 1,
                 0, 0, n, opts.data(), 1.0, 1.0, 2.0, 1.0, text_colours.data(), texts.data(),
                 nullptr, nullptr, nullptr, nullptr, line_colours.data(), styles.data(),
                 widths.data(), nullptr, nullptr, nullptr, nullptr);
    // Finishes the file and ends the PLplot session, so the next draw can choose another device.
    plend();
}

} // namespace

void line_plot(const std::string &dir, const std::string &name, const std::string &title,
               const std::string &x_label, const std::string &y_label,
               const std::vector<Series> &series) {
    const std::filesystem::path base = std::filesystem::path(dir) / name;
    // The folder must exist already. The extension is appended, so a dot in the name would
    // survive.
    draw(base.string() + ".svg", "svgcairo", title, x_label, y_label, series);
    draw(base.string() + ".png", "pngcairo", title, x_label, y_label, series);
}

} // namespace ami_check
