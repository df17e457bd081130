// The frequency responses: the channel's, each stage's and the file's.
#include "link/report/plot_drawers.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "link/report/receiver_filter.h"

namespace ami_link::plot {

namespace {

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

} // namespace

FrequencyCurves frequency_curves(const LinkConfig &config, const Channel &channel,
                                 const LinkResult &result, const ModelSetup &rx_model) {
    const double nyquist = config.bit_rate / 2;
    const double top = 3 * nyquist, T = config.sample_interval();
    const int spb = config.samples_per_bit;
    FrequencyCurves curves;
    curves.stages = !result.pulse_tx.empty();
    // The transmitter's response as the ratio of the impulse responses
    // after and before it: unlike a pulse's, an impulse's spectrum has no
    // zeros at the bit rate to divide by.
    const std::vector<double> before = impulse_of_pulse(result.pulse_channel, spb, T);
    curves.through = impulse_of_pulse(result.pulse_tx, spb, T);
    // The peaking filter at the receiver's AMI_Init codes, from the model's
    // own AMI_Init.
    std::vector<double> init_filter;
    FinalCodes init;
    if (curves.stages && read_final_codes(result.rx_init.parameters_out, init)) {
        init_filter =
            peaking_filter_impulse(config, rx_model, curves.through,
                                   parameters_at_codes(rx_model, rx_model.parameters, init));
        if (!init_filter.empty())
            curves.rx.push_back(
                {{}, "Rx filter, setting " + std::to_string(init.setting) + " (AMI_Init)"});
    }
    for (int k = 1; k <= 120; ++k) {
        const double f = top * k / 120;
        curves.hz.push_back(f);
        curves.ghz.push_back(f / 1e9);
        curves.il.push_back(decibels(std::abs(spectrum_at(channel.impulse, T, f))));
        if (!curves.stages)
            continue;
        const double c = std::abs(spectrum_at(before, T, f)),
                     t = std::abs(spectrum_at(curves.through, T, f));
        curves.tx.push_back(decibels(t / std::max(c, 1e-300)));
        if (!curves.rx.empty())
            curves.rx[0].gain_db.push_back(decibels(std::abs(spectrum_at(init_filter, T, f))));
    }
    return curves;
}

void add_final_filter(FrequencyCurves &curves, const LinkConfig &config, const ModelSetup &rx_model,
                      const FinalFilterSetting &final) {
    if (!curves.stages || !final.has_final)
        return;
    const std::vector<double> filter =
        peaking_filter_impulse(config, rx_model, curves.through, final.parameters);
    if (filter.empty())
        return;
    FrequencyCurves::Filter curve{
        {}, "Rx filter, setting " + std::to_string(final.setting) + " (final)"};
    for (double f : curves.hz)
        curve.gain_db.push_back(
            decibels(std::abs(spectrum_at(filter, config.sample_interval(), f))));
    curves.rx.push_back(std::move(curve));
}

void frequency_plot(const LinkConfig &config, const Channel &channel,
                    const FrequencyCurves &curves) {
    const double nyquist = config.bit_rate / 2;
    const std::vector<double> &ghz = curves.ghz, &il = curves.il, &tx = curves.tx;
    // Through the last filter: the final codes' where there is one.
    std::vector<double> product;
    if (curves.stages)
        for (size_t k = 0; k < il.size(); ++k)
            product.push_back(il[k] + tx[k] +
                              (curves.rx.empty() ? 0.0 : curves.rx.back().gain_db[k]));
    const std::vector<double> &stage_ghz = ghz;
    std::vector<std::vector<double>> all = {il, tx, product};
    for (const FrequencyCurves::Filter &filter : curves.rx)
        all.push_back(filter.gain_db);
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
        for (size_t s = 0; s < curves.rx.size(); ++s) {
            line(stage_ghz, curves.rx[s].gain_db, kGreen, s == 0 ? 1 : 2);
            entries.push_back({curves.rx[s].name, kGreen, s == 0 ? 1 : 2});
        }
        line(stage_ghz, product, kRed);
        entries.push_back(
            {curves.rx.empty() ? std::string("channel x Tx") : "channel x Tx x Rx filter (last)",
             kRed});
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

} // namespace ami_link::plot
