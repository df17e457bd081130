// The parts every plot is drawn with, on PLplot's current stream: the
// page, the palette, lines, marks, legends, frames and density maps, and
// each plot's files (SVG, PNG when asked).
#ifndef AMI_LINK_PLOT_DRAWING_H
#define AMI_LINK_PLOT_DRAWING_H

#include <plplot/plplot.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "link/report/svg_raster.h"

namespace ami_link::plot {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// The bathtub's lowest decade: BER below 1e-16 is shown at the floor.
constexpr double kBerFloorDecades = -16;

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

// The character scale in force, to restore after a helper's own.
double char_scale();

void line(const std::vector<double> &x, const std::vector<double> &y, int colour, int style = 1,
          double width = 2);
void segment(double x0, double y0, double x1, double y1, int colour, int style);

// A vertical marker across the window with its label at the top.
void vertical_mark(double x, int colour, const std::string &label, double along = 0.97);

struct LegendEntry {
    std::string text;
    int colour;
    int style = 1;
};

// PLplot's own legend, in a framed box with a white background: inside the
// viewport at `position`, or outside it where `position` says so, offset by
// x and y (fractions of the viewport).
void legend(const std::vector<LegendEntry> &entries, PLINT position, double x = 0.01,
            double y = 0.01, int columns = 1);

// PLplot's own colour bar beside the viewport, over values lo..hi of
// colour map 1, its axis labelled.
void colour_bar(double lo, double hi, const char *label, const char *axis_options);

// A frame in world coordinates with the given viewport, ticks chosen by
// PLplot or, for integer data, at whole steps.
void frame(double x0, double x1, double y0, double y1, const char *xopt, const char *yopt,
           double ytick = 0);

std::pair<double, double> range_of(const std::vector<std::vector<double>> &series);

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
                  SvgRaster *svg);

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

} // namespace ami_link::plot

#endif
