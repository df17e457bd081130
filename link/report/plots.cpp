// The plots, with PLplot's cairo driver: PNG for viewing, SVG for pages.
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "link/report/report.h"
#include "link/sweep/sweep.h"

namespace ami_link {

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
// The bathtub's lowest decade: BER below 1e-16 is shown at the floor.
constexpr double kBerFloorDecades = -16;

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
        plscol0(1, 0, 0, 0);       // axes and text
        plscol0(2, 31, 119, 180);  // blue
        plscol0(3, 214, 39, 40);   // red
        plscol0(4, 44, 160, 44);   // green
        plscol0(5, 255, 127, 14);  // orange
        plscol0(6, 148, 103, 189); // violet
        plcol0(1);
    }
    ~PlotFile() { plend(); }
    PlotFile(const PlotFile &) = delete;
    PlotFile &operator=(const PlotFile &) = delete;
};

void line(const std::vector<double> &x, const std::vector<double> &y, int colour) {
    plcol0(colour);
    plwidth(2);
    plline(static_cast<PLINT>(std::min(x.size(), y.size())), x.data(), y.data());
    plwidth(1);
    plcol0(1);
}

// A legend line inside the plot, in its lower left corner: rows count up
// from the bottom.
void legend_text(int row, int colour, const std::string &text) {
    PLFLT xmin, xmax, ymin, ymax;
    plgvpw(&xmin, &xmax, &ymin, &ymax);
    plcol0(colour);
    plptex(xmin + 0.03 * (xmax - xmin), ymin + (0.04 + 0.06 * row) * (ymax - ymin), 1, 0, 0,
           text.c_str());
    plcol0(1);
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

void eye_plot(const LinkConfig &, const LinkResult &result) {
    const int nx = EyeAccumulator::kDensityX, ny = EyeAccumulator::kDensityY;
    std::vector<std::vector<double>> columns(static_cast<size_t>(nx),
                                             std::vector<double>(static_cast<size_t>(ny)));
    std::vector<const double *> rows(static_cast<size_t>(nx));
    double zmax = 0;
    for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
            const double count =
                result.density[static_cast<size_t>(x) * ny + static_cast<size_t>(y)];
            const double z = std::log10(1 + count);
            columns[static_cast<size_t>(x)][static_cast<size_t>(y)] = z;
            zmax = std::max(zmax, z);
        }
        rows[static_cast<size_t>(x)] = columns[static_cast<size_t>(x)].data();
    }
    const double v = result.density_vmax;
    plenv(-1, 1, -v, v, 0, 0);
    // White through blue and yellow to red, by hit count (log scale).
    const PLFLT at[] = {0, 0.02, 0.4, 0.75, 1};
    const PLFLT r[] = {1, 0.85, 0.1, 1, 0.85}, g[] = {1, 0.9, 0.3, 0.85, 0.1},
                b[] = {1, 1, 0.8, 0.1, 0.1};
    plscmap1l(1, 5, at, r, g, b, nullptr);
    plimage(rows.data(), nx, ny, -1, 1, -v, v, 0, std::max(zmax, 1e-9), -1, 1, -v, v);
    pllab("time from the data instant (UI)", "receiver output (V)",
          "Eye at the receiver's clock (time domain, after Ignore_Bits)");
    const double w = result.time_domain.width_ui / 2, h = result.time_domain.height / 2;
    if (h > 0 && w > 0) {
        const double bx[] = {-w, w, w, -w, -w}, by[] = {-h, -h, h, h, -h};
        plcol0(3);
        plwidth(2);
        plline(5, bx, by);
        plwidth(1);
        plcol0(1);
    }
    char text[128];
    std::snprintf(text, sizeof text, "opening %.1f mV x %.3f UI", 1e3 * result.time_domain.height,
                  result.time_domain.width_ui);
    plmtex("t", -1.5, 0.02, 0, text);
}

void bathtub_plot(const LinkConfig &config, const LinkResult &result) {
    std::vector<std::vector<double>> logs;
    std::vector<const Bathtub *> tubs;
    if (config.statistical)
        tubs.push_back(&result.statistical.bathtub);
    if (config.time_domain)
        tubs.push_back(&result.time_domain.bathtub);
    for (const Bathtub *t : tubs) {
        std::vector<double> l;
        for (double ber : t->ber)
            l.push_back(std::max(std::log10(std::max(ber, 1e-300)), kBerFloorDecades));
        logs.push_back(l);
    }
    plenv(-0.5, 0.5, kBerFloorDecades, 0, 0, 20);
    pllab("sampling phase (UI)", "bit error ratio", "Bathtub");
    int row = 1;
    for (size_t i = 0; i < tubs.size(); ++i) {
        const bool statistical = config.statistical && i == 0;
        line(tubs[i]->phase_ui, logs[i], statistical ? 2 : 3);
        legend_text(row++, statistical ? 2 : 3,
                    statistical ? "statistical (AMI_Init)"
                                : "time domain (AMI_GetWave, Gaussian tails)");
    }
}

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
    plenv(t.front(), t.back(), lo, hi, 0, 1);
    pllab("time (UI)", "pulse response (V per V)",
          channel.file.empty()
              ? "Pulse responses"
              : ("Pulse responses: " + std::filesystem::path(channel.file).filename().string())
                    .c_str());
    const char *names[3] = {"channel", "channel + Tx", "channel + Tx + Rx"};
    for (int s = 0; s < 3; ++s) {
        line(t, y[static_cast<size_t>(s)], 2 + s);
        legend_text(3 - s, 2 + s, names[s]);
    }
}

// Insertion loss and both return losses of a Touchstone channel, in dB.
void frequency_plot(const LinkConfig &config, const Channel &channel) {
    const FrequencyResponse &r = channel.response;
    std::vector<double> ghz, il, rl_in, rl_out;
    for (size_t k = 0; k < r.freq_hz.size(); ++k) {
        ghz.push_back(r.freq_hz[k] / 1e9);
        il.push_back(-r.insertion_loss_db[k]);
        rl_in.push_back(-std::min(r.return_loss_in_db[k], 80.0));
        rl_out.push_back(-std::min(r.return_loss_out_db[k], 80.0));
    }
    const auto [lo, hi] = range_of({il, rl_in, rl_out});
    plenv(0, ghz.back(), std::max(lo, -100.0), std::max(hi, 1.0), 0, 1);
    const std::string title = "Channel: " + std::filesystem::path(channel.file).filename().string();
    pllab("frequency (GHz)", "dB", title.c_str());
    line(ghz, il, 2);
    line(ghz, rl_in, 3);
    line(ghz, rl_out, 5);
    legend_text(1, 5, "SDD22 (return loss, far end)");
    legend_text(2, 3, "SDD11 (return loss, near end)");
    legend_text(3, 2, "SDD21 (insertion loss)");
    const double nyquist = config.bit_rate / 2e9;
    const double x[2] = {nyquist, nyquist}, y[2] = {std::max(lo, -100.0), std::max(hi, 1.0)};
    plcol0(1);
    plline(2, x, y);
}

void adaptation_plot(const AdaptationTrace &trace) {
    plssub(2, 2);
    struct Panel {
        const char *title;
        std::vector<const std::vector<double> *> series;
    };
    const Panel panels[] = {{"peaking-filter setting", {&trace.codes[0]}},
                            {"feedback tap codes 1 to 4",
                             {&trace.codes[1], &trace.codes[2], &trace.codes[3], &trace.codes[4]}},
                            {"offset code (reported)", {&trace.codes[5]}},
                            {"clock phase (1/256 bit)", {&trace.phase}}};
    for (const Panel &p : panels) {
        pladv(0);
        std::vector<std::vector<double>> values;
        for (const auto *s : p.series)
            values.push_back(*s);
        const auto [lo, hi] = range_of(values);
        plvpor(0.12, 0.95, 0.15, 0.85);
        plwind(trace.bit.front(), std::max(trace.bit.back(), trace.bit.front() + 1), lo, hi);
        plbox("bcnst", 0, 0, "bcnstv", 0, 0);
        pllab("bit", "", p.title);
        int colour = 2;
        for (const auto *s : p.series)
            line(trace.bit, *s, colour++);
    }
    plssub(1, 1);
}

} // namespace

std::vector<std::string> write_plots(const std::string &dir, const LinkConfig &config,
                                     const Channel &channel, const LinkResult &result,
                                     const AdaptationTrace &trace) {
    std::vector<std::string> written;
    auto each = [&](const std::string &name, auto draw) {
        for (const auto &[extension, device] :
             {std::pair{".png", "pngcairo"}, std::pair{".svg", "svgcairo"}}) {
            const std::string file = name + extension;
            {
                PlotFile plot((std::filesystem::path(dir) / file).string(), device);
                draw();
            }
            written.push_back(file);
        }
    };
    if (config.time_domain)
        each("eye", [&] { eye_plot(config, result); });
    each("bathtub", [&] { bathtub_plot(config, result); });
    each("pulse_responses", [&] { pulse_plot(config, channel, result); });
    if (!channel.response.freq_hz.empty())
        each("frequency_response", [&] { frequency_plot(config, channel); });
    if (config.time_domain && !trace.bit.empty())
        each("adaptation", [&] { adaptation_plot(trace); });
    return written;
}

} // namespace ami_link

namespace ami_link {

void write_heat_map(const std::string &path_stem, const std::string &title, const SweepAxis &x,
                    const SweepAxis &y, const std::vector<std::vector<double>> &figure,
                    const std::string &label) {
    const int nx = static_cast<int>(x.values.size()), ny = static_cast<int>(y.values.size());
    std::vector<std::vector<double>> mv(figure.size());
    double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
    for (size_t i = 0; i < figure.size(); ++i) {
        for (double v : figure[i]) {
            mv[i].push_back(std::isfinite(v) ? 1e3 * v : 0);
            zmin = std::min(zmin, mv[i].back());
            zmax = std::max(zmax, mv[i].back());
        }
    }
    if (!(zmax > zmin))
        zmax = zmin + 1;
    for (const auto &[extension, device] :
         {std::pair{".png", "pngcairo"}, std::pair{".svg", "svgcairo"}}) {
        PlotFile plot(path_stem + extension, device);
        plenv(0, nx, 0, ny, 0, -2);
        const PLFLT at[] = {0, 0.5, 1};
        const PLFLT r[] = {0.85, 1, 0.1}, g[] = {0.1, 0.85, 0.6}, b[] = {0.1, 0.2, 0.2};
        plscmap1l(1, 3, at, r, g, b, nullptr);
        // Each cell filled by hand: one colour per case, whatever the grid's size.
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) {
                const double v = mv[static_cast<size_t>(i)][static_cast<size_t>(j)];
                const PLFLT cx[] = {PLFLT(i), PLFLT(i + 1), PLFLT(i + 1), PLFLT(i)};
                const PLFLT cy[] = {PLFLT(j), PLFLT(j), PLFLT(j + 1), PLFLT(j + 1)};
                plcol1((v - zmin) / (zmax - zmin));
                plfill(4, cx, cy);
            }
        plcol0(1);
        plbox("bc", 0, 0, "bc", 0, 0);
        for (int i = 0; i < nx; ++i)
            plmtex("b", 1.5, (i + 0.5) / nx, 0.5, x.values[static_cast<size_t>(i)].c_str());
        for (int j = 0; j < ny; ++j)
            plmtex("l", 1.5, (j + 0.5) / ny, 0.5, y.values[static_cast<size_t>(j)].c_str());
        // Each cell's value, and the best of each row framed.
        char text[32];
        for (int j = 0; j < ny; ++j) {
            int best = 0;
            for (int i = 0; i < nx; ++i) {
                const double v = mv[static_cast<size_t>(i)][static_cast<size_t>(j)];
                if (v > mv[static_cast<size_t>(best)][static_cast<size_t>(j)])
                    best = i;
                std::snprintf(text, sizeof text, "%.1f", v);
                plptex(i + 0.5, j + 0.45, 1, 0, 0.5, text);
            }
            const double bx[] = {best + 0.05, best + 0.95, best + 0.95, best + 0.05, best + 0.05};
            const double by[] = {j + 0.05, j + 0.05, j + 0.95, j + 0.95, j + 0.05};
            plwidth(3);
            plline(5, bx, by);
            plwidth(1);
        }
        pllab(x.name.c_str(), y.name.c_str(),
              (title + ", " + label + "; best of each row framed").c_str());
    }
}

} // namespace ami_link
