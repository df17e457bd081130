// The plots, with PLplot's cairo driver: SVG for the page, PNG when asked.
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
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

void line(const std::vector<double> &x, const std::vector<double> &y, int colour, int style = 1,
          double width = 2) {
    plcol0(colour);
    pllsty(style);
    plwidth(width);
    plline(static_cast<PLINT>(std::min(x.size(), y.size())), x.data(), y.data());
    plwidth(1);
    pllsty(1);
    plcol0(kBlack);
}

void segment(double x0, double y0, double x1, double y1, int colour, int style) {
    const PLFLT x[] = {x0, x1}, y[] = {y0, y1};
    plcol0(colour);
    pllsty(style);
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
            double y = 0.01) {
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
             x, y, 0.06, 0, kBlack, 1, 0, 0, n, options.data(), 1.0, 1.0, 1.8, 0, colours.data(),
             texts.data(), nullptr, nullptr, nullptr, nullptr, colours.data(), styles.data(),
             widths.data(), nullptr, nullptr, nullptr, nullptr);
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

// The colour map of densities: white through blue and yellow to red.
void density_colours() {
    const PLFLT at[] = {0, 0.02, 0.4, 0.75, 1};
    const PLFLT r[] = {1, 0.85, 0.1, 1, 0.85}, g[] = {1, 0.9, 0.3, 0.85, 0.1},
                b[] = {1, 1, 0.8, 0.1, 0.1};
    plscmap1n(256);
    plscmap1l(1, 5, at, r, g, b, nullptr);
}

void eye_plot(const LinkConfig &config, const LinkResult &result) {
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
    zmax = std::max(zmax, 1.0);
    const double v = result.density_vmax;
    pladv(0);
    plvpor(0.09, 0.84, 0.1, 0.91);
    plwind(-1, 1, -v, v);
    density_colours();
    plimage(rows.data(), nx, ny, -1, 1, -v, v, 0, zmax, -1, 1, -v, v);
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
    segment(0, -v, 0, v, kGrey, 2);
    char text[160];
    std::snprintf(text, sizeof text, "opening %.1f mV x %.3f UI (red frame); dashed: data instant",
                  1e3 * result.time_domain.height, result.time_domain.width_ui);
    plschr(0, 0.85);
    plmtex("t", -1.5, 0.02, 0, text);
    if (config.statistical) {
        std::snprintf(text, sizeof text, "statistical eye at BER %.0e: %.1f mV x %.3f UI",
                      config.target_ber, 1e3 * result.statistical.height,
                      result.statistical.width_ui);
        plmtex("b", -1.5, 0.02, 0, text);
    }
    plschr(0, 1);
    colour_bar(0, zmax, "samples per cell (log scale)", "bcvtml");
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
    plvpor(0.1, 0.95, 0.1, 0.8);
    frame(-0.5, 0.5, kBerFloorDecades, 0, "bcgnst", "bcgnstvl");
    pllab("sampling phase from the data instant (UI)", "bit error ratio", "");
    plmtex("t", 6.5, 0.5, 0.5, "Bathtub");
    std::vector<LegendEntry> entries;
    for (const Curve &c : curves) {
        std::vector<double> l;
        for (double ber : c.tub->ber)
            l.push_back(std::max(std::log10(std::max(ber, 1e-300)), kBerFloorDecades));
        line(c.tub->phase_ui, l, c.colour);
        entries.push_back({c.name, c.colour});
    }
    const double target = std::log10(config.target_ber);
    segment(-0.5, target, 0.5, target, kGreen, 2);
    char text[64];
    std::snprintf(text, sizeof text, "target BER %.0e", config.target_ber);
    plcol0(kGreen);
    plptex(-0.49, target + 0.25, 1, 0, 0, text);
    plcol0(kBlack);
    vertical_mark(0, kBlack, "data instant (the clock's sampling phase)", 0.9);
    if (config.statistical)
        vertical_mark(result.statistical.best_phase_ui, kBlue, "statistical best phase", 0.85);
    legend(entries, PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0, 0.04);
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
        {&impulse, "Impulse responses (the slope of each step)", "impulse (1/UI)", 0.97},
        {&step, "Step responses", "step (V per V)", 0.65},
        {&pulse, "Pulse responses (marks at each cursor)", "pulse (V per V)", 0.33}};
    pladv(0);
    for (const Panel &panel : panels) {
        plvpor(0.1, 0.97, panel.top - 0.25, panel.top - 0.04);
        const auto [lo, hi] = range_of(*panel.data);
        frame(t.front(), t.back(), lo, hi, "bcgnst", "bcgnstv");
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
    plvpor(0.1, 0.97, 0.4, 0.61);
    plwind(0, 1, 0, 1);
    legend({{names[0] + std::string(" (") + source + ")", colours[0]},
            {names[1], colours[1]},
            {names[2], colours[2]}},
           PL_POSITION_BOTTOM | PL_POSITION_RIGHT);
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
std::complex<double> spectrum_at(const std::vector<double> &x, double T, double f) {
    const std::complex<double> turn = std::polar(1.0, -2 * M_PI * f * T);
    std::complex<double> phasor = 1, sum = 0;
    for (double v : x) {
        sum += v * phasor;
        phasor *= turn;
    }
    return T * sum;
}

double decibels(double magnitude) { return 20 * std::log10(std::max(magnitude, 1e-12)); }

void frequency_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result) {
    const double nyquist = config.bit_rate / 2;
    std::vector<double> ghz, il, stage_ghz, tx, rx, product;
    const double top = 3 * nyquist, T = config.sample_interval();
    for (int k = 1; k <= 120; ++k) {
        const double f = top * k / 120;
        ghz.push_back(f / 1e9);
        il.push_back(decibels(std::abs(spectrum_at(channel.impulse, T, f))));
        // Each model's response is the ratio of the pulse responses after
        // and before it; a pulse's spectrum has zeros at the bit rate, so
        // the ratios stop short of it.
        if (f < 0.9 * config.bit_rate && !result.pulse_tx.empty()) {
            const std::complex<double> c = spectrum_at(result.pulse_channel, T, f),
                                       t = spectrum_at(result.pulse_tx, T, f),
                                       r = spectrum_at(result.pulse_rx, T, f);
            stage_ghz.push_back(f / 1e9);
            tx.push_back(decibels(std::abs(t) / std::max(std::abs(c), 1e-300)));
            rx.push_back(decibels(std::abs(r) / std::max(std::abs(t), 1e-300)));
            product.push_back(il.back() + tx.back() + rx.back());
        }
    }
    std::vector<std::vector<double>> all = {il, tx, rx, product};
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
    const double xmax = std::max(ghz.back(), fghz.empty() ? 0.0 : fghz.back());
    pladv(0);
    plvpor(0.1, 0.95, 0.1, 0.91);
    frame(0, xmax, std::max(lo, -100.0), std::max(hi, 1.0), "bcgnst", "bcgnstv");
    const std::string source = channel.file.empty()
                                   ? channel.description
                                   : std::filesystem::path(channel.file).filename().string();
    pllab("frequency (GHz)", "gain (dB)", ("Frequency responses: " + source).c_str());
    std::vector<LegendEntry> entries;
    line(ghz, il, kBlue);
    entries.push_back({"channel: insertion gain of the impulse response used", kBlue});
    if (!stage_ghz.empty()) {
        line(stage_ghz, tx, kOrange);
        line(stage_ghz, rx, kGreen);
        line(stage_ghz, product, kRed);
        entries.push_back({"Tx at its settings (output filter and FFE)", kOrange});
        entries.push_back({"Rx at its AMI_Init settings", kGreen});
        entries.push_back({"channel x Tx x Rx", kRed});
    }
    if (!fghz.empty()) {
        const char *s = two_port ? "S" : "SDD";
        line(fghz, fil, kViolet, 2);
        line(fghz, rl_in, kRed);
        line(fghz, rl_out, kOrange);
        entries.push_back({std::string(s) + "21 from the file (insertion loss)", kViolet, 2});
        entries.push_back({std::string(s) + "11 (return loss, near end)", kRed});
        entries.push_back({std::string(s) + "22 (return loss, far end)", kOrange});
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
    plssub(3, 2);
    for (const Panel &p : panels) {
        pladv(0);
        plschr(0, 1.2);
        std::vector<std::vector<double>> values;
        bool limits = false;
        for (const Series &s : p.series) {
            values.push_back(*s.values);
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
        std::vector<LegendEntry> entries;
        for (const Series &s : p.series) {
            line(kbit, *s.values, s.colour);
            entries.push_back({s.name, s.colour});
            double dlo, dhi;
            if (declared_range(rx, s.parameter, dlo, dhi)) {
                segment(x0, dlo, x1, dlo, s.colour, 3);
                segment(x0, dhi, x1, dhi, s.colour, 3);
            }
        }
        if (ignore > x0 && ignore < x1)
            vertical_mark(ignore, kGrey, "Ignore_Bits", 0.55);
        if (p.series.size() > 1 || limits) {
            if (limits)
                entries.push_back({"declared limits", kBlack, 3});
            legend(entries, PL_POSITION_RIGHT | PL_POSITION_BOTTOM);
        }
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
    plschr(0, 1);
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

} // namespace

std::vector<std::string> write_plots(const std::string &dir, const LinkConfig &config,
                                     const Channel &channel, const LinkResult &result,
                                     const AdaptationTrace &trace, const ModelSetup &rx,
                                     const PlotOptions &options) {
    std::vector<std::string> written;
    const auto stem = [&](const char *name) {
        return (std::filesystem::path(dir) / name).string();
    };
    if (config.time_domain)
        each_file(stem("eye"), options.png, &written, [&] { eye_plot(config, result); });
    each_file(stem("bathtub"), options.png, &written, [&] { bathtub_plot(config, result); });
    each_file(stem("pulse_responses"), options.png, &written,
              [&] { pulse_plot(config, channel, result); });
    each_file(stem("responses"), options.png, &written,
              [&] { response_plot(config, channel, result); });
    each_file(stem("frequency_response"), options.png, &written,
              [&] { frequency_plot(config, channel, result); });
    if (config.time_domain && !trace.bit.empty())
        each_file(stem("adaptation"), options.png, &written, [&] { adaptation_plot(trace, rx); });
    return written;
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
