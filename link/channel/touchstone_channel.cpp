// The channel of a Touchstone file: its through response, continued below
// and above the file's band, turned into an impulse response by an inverse
// FFT, with the figures and warnings a run reports.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "link/channel/touchstone.h"
#include "link/channel/touchstone_causality.h"
#include "link/number_text.h"

namespace ami_link {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Above the file's last frequency the magnitude falls to zero under a
// raised-cosine window that ends at this multiple of it: a gentle edge
// rings far less than a cut at the last point, and a quarter of the band is
// all the bandwidth the channel gains that the file does not hold.
constexpr double kRollOffEnd = 1.25;

// The transform's length: at least 2^16 points, so that its frequency step
// 1 / (points T) is a few MHz at the usual sample intervals, finer than the
// steps of a measured file, and at least eight times the row, so that the
// periodic copy of the response (its negative times, the transform's last
// quarter) lies far from the row kept.
constexpr size_t kMinTransformPoints = size_t{1} << 16;
constexpr size_t kTransformPerRow = 8;

// The main arrival is the first sample that reaches a tenth of the peak:
// above the ripple that the band limit leaves ahead of it.
constexpr double kArrivalShareOfPeak = 0.1;
// The samples just ahead of the arrival are its own rising edge, which the
// band limit spreads over a few samples; only those earlier count as
// energy that comes before it.
constexpr size_t kArrivalEdgeSamples = 8;

// The through response at the file's points as magnitude and phase, the
// phase unwrapped so that it can be interpolated and extended.
struct ThroughPoints {
    std::vector<double> freq_hz, magnitude, phase;
};

ThroughPoints through_points(const Differential &d) {
    ThroughPoints through{d.freq_hz, {}, {}};
    for (size_t k = 0; k < d.sdd21.size(); ++k) {
        through.magnitude.push_back(std::abs(d.sdd21[k]));
        double p = std::arg(d.sdd21[k]);
        if (!through.phase.empty())
            p += 2 * kPi * std::round((through.phase.back() - p) / (2 * kPi));
        through.phase.push_back(p);
    }
    return through;
}

// The response at any frequency from DC to the sampling Nyquist frequency:
// the file's points interpolated linearly in magnitude and phase, the
// trend of the two lowest points below them, the last phase slope and the
// roll-off window above them.
class ContinuedResponse {
  public:
    ContinuedResponse(const ThroughPoints &through, double sample_interval)
        : fs_(through.freq_hz), mag_(through.magnitude), phase_(through.phase),
          last_(fs_.size() - 1) {
        low_slope_mag_ = (mag_[0] - mag_[1]) / (fs_[1] - fs_[0]);
        low_slope_phase_ = (phase_[1] - phase_[0]) / (fs_[1] - fs_[0]);
        high_slope_phase_ = (phase_[last_] - phase_[last_ - 1]) / (fs_[last_] - fs_[last_ - 1]);
        const double sampling_nyquist = 0.5 / sample_interval;
        roll_end_ = std::min(kRollOffEnd * fs_[last_], sampling_nyquist);
    }

    // Magnitude and phase at f.
    void at(double f, double &m, double &p) const {
        m = 0;
        p = 0;
        if (f < fs_[0]) {
            // The lowest points' trend, down to a real value at DC.
            m = std::max(0.0, mag_[0] + low_slope_mag_ * (fs_[0] - f));
            p = (phase_[0] - low_slope_phase_ * fs_[0]) * (f / fs_[0]) + low_slope_phase_ * f;
        } else if (f <= fs_[last_]) {
            const size_t hi =
                std::min(last_, static_cast<size_t>(std::upper_bound(fs_.begin(), fs_.end(), f) -
                                                    fs_.begin()));
            const size_t lo = hi == 0 ? 0 : hi - 1;
            const double w = hi == lo ? 0 : (f - fs_[lo]) / (fs_[hi] - fs_[lo]);
            m = (1 - w) * mag_[lo] + w * mag_[hi];
            p = (1 - w) * phase_[lo] + w * phase_[hi];
        } else if (f < roll_end_) {
            const double x = (f - fs_[last_]) / (roll_end_ - fs_[last_]);
            m = mag_[last_] * 0.5 * (1 + std::cos(kPi * x));
            p = phase_[last_] + high_slope_phase_ * (f - fs_[last_]);
        }
    }

  private:
    const std::vector<double> &fs_, &mag_, &phase_;
    const size_t last_;
    double low_slope_mag_ = 0, low_slope_phase_ = 0, high_slope_phase_ = 0, roll_end_ = 0;
};

size_t transform_points(long row) {
    size_t points = kMinTransformPoints;
    while (points < kTransformPerRow * static_cast<size_t>(row))
        points *= 2;
    return points;
}

// The response sampled at the transform's bins, real at DC and at the
// last bin.
std::vector<Cx> continued_spectrum(const ContinuedResponse &response, size_t points,
                                   double sample_interval) {
    const double df = 1 / (static_cast<double>(points) * sample_interval);
    const size_t bins = points / 2 + 1;
    std::vector<Cx> spectrum(bins);
    for (size_t k = 0; k < bins; ++k) {
        double m = 0, p = 0;
        response.at(static_cast<double>(k) * df, m, p);
        const Cx h = k == 0 ? Cx(m, 0) : std::polar(m, p);
        spectrum[k] = k == bins - 1 ? Cx(h.real(), 0) : h;
    }
    return spectrum;
}

// The whole periodic impulse response (1/s) of points samples: the
// spectrum transformed back.
std::vector<double> periodic_impulse(const std::vector<Cx> &spectrum, size_t points,
                                     double sample_interval) {
    const size_t bins = points / 2 + 1;
    fftw_complex *bins_in = fftw_alloc_complex(bins);
    double *time = fftw_alloc_real(points);
    for (size_t k = 0; k < bins; ++k) {
        bins_in[k][0] = spectrum[k].real();
        bins_in[k][1] = spectrum[k].imag();
    }
    fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(points), bins_in, time, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> impulse(points);
    for (size_t n = 0; n < points; ++n)
        impulse[n] = time[n] / (static_cast<double>(points) * sample_interval);
    fftw_free(bins_in);
    fftw_free(time);
    return impulse;
}

// The share of the response's energy that comes before its main arrival:
// the samples well ahead of it, and the last quarter of the periodic
// response, which are negative times.
double energy_before_arrival(const std::vector<double> &impulse, long row) {
    const size_t points = impulse.size(), kept = static_cast<size_t>(row);
    double peak = 0, total = 0;
    for (size_t n = 0; n < points; ++n) {
        total += impulse[n] * impulse[n];
        if (n < kept)
            peak = std::max(peak, std::fabs(impulse[n]));
    }
    size_t arrival = 0;
    while (arrival < kept && std::fabs(impulse[arrival]) < kArrivalShareOfPeak * peak)
        ++arrival;
    double before = 0;
    for (size_t n = 0; n + kArrivalEdgeSamples < arrival; ++n)
        before += impulse[n] * impulse[n];
    for (size_t n = points - points / 4; n < points; ++n)
        before += impulse[n] * impulse[n];
    return total > 0 ? before / total : 0;
}

// The file's insertion and return losses at its own frequencies, in dB.
FrequencyResponse losses(const Differential &d) {
    auto db = [](Cx v) { return -20 * std::log10(std::max(std::abs(v), 1e-300)); };
    FrequencyResponse r;
    for (size_t k = 0; k < d.freq_hz.size(); ++k) {
        r.freq_hz.push_back(d.freq_hz[k]);
        r.insertion_loss_db.push_back(db(d.sdd21[k]));
        r.return_loss_in_db.push_back(db(d.sdd11[k]));
        r.return_loss_out_db.push_back(db(d.sdd22[k]));
    }
    return r;
}

std::string causality_warning_text(double energy_before_arrival) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%.1f %% of the channel's energy comes before its main arrival (more than "
                  "%.0f %%): the file's data may not be causal",
                  100 * energy_before_arrival, 100 * kCausalityWarning);
    return text;
}

// A frequency as a person writes it: 60 MHz, 4.5 GHz.
std::string frequency_text(double hz) {
    return hz < 1e9 ? number_text(hz / 1e6) + " MHz" : number_text(hz / 1e9) + " GHz";
}

std::string minimum_phase_warning_text(double difference, double band_hz) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "%.1f %% of the channel's energy up to %s differs from the minimum-phase "
                  "response of its magnitude, best aligned in delay (more than %.0f %%): the "
                  "file's phase is not that of a causal channel (a linear phase, a pure delay, "
                  "on a lossy magnitude gives this)",
                  100 * difference, frequency_text(band_hz).c_str(), 100 * kMinimumPhaseWarning);
    return text;
}

// A file that ends below the Nyquist frequency: its last point and what the
// response above it is made of.
std::string nyquist_warning_text(const ThroughPoints &through, double nyquist_hz,
                                 double sample_interval) {
    const double last = through.freq_hz.back();
    const double roll_end = std::min(kRollOffEnd * last, 0.5 / sample_interval);
    char loss[32];
    std::snprintf(loss, sizeof loss, "%.1f dB",
                  -20 * std::log10(std::max(through.magnitude.back(), 1e-300)));
    return "the file's highest frequency, " + frequency_text(last) +
           ", is below the Nyquist frequency " + frequency_text(nyquist_hz) +
           " (half the bit rate): above " + frequency_text(last) +
           " the response is extrapolated, its magnitude held at the last point's loss (" + loss +
           ") under a raised-cosine roll-off to zero at " + frequency_text(roll_end) +
           " and its phase continued at the last point's slope (its delay); the loss at " +
           frequency_text(nyquist_hz) + " is the last point's";
}

std::string port_list(std::initializer_list<int> ports) {
    std::string text;
    for (int p : ports) {
        // Appended piece by piece: "," + a temporary draws a false
        // -Wrestrict from g++ 12 at -O3.
        if (!text.empty())
            text += ',';
        text += std::to_string(p);
    }
    return text;
}

std::string description(const std::string &path, int ports, const TouchstonePorts &chosen) {
    std::ostringstream text;
    text << "Touchstone " << path << " (" << ports << " ports";
    if (ports >= 4) {
        const LanePorts &v = chosen.victim;
        if (!chosen.victim_given)
            text << (chosen.order == PortOrder::kOddEven ? ", odd/even ports"
                                                         : ", sequential ports");
        text << ", in " << port_list({v.in_p, v.in_n}) << " out " << port_list({v.out_p, v.out_n});
    }
    text << ")";
    return text.str();
}

// Every port a run takes lies in the file, and none is taken twice.
void check_ports(const std::string &path, int ports, const TouchstonePorts &chosen) {
    std::vector<int> used;
    if (ports >= 4) {
        const LanePorts &v = chosen.victim;
        used = {v.in_p, v.in_n, v.out_p, v.out_n};
    } else if (chosen.victim_given || !chosen.aggressors.empty())
        throw ChannelError(path + ": a 2-port file holds one single-ended line; --ports and "
                                  "--aggressor-ports need a file of four ports or more");
    for (const auto &pair : chosen.aggressors) {
        used.push_back(pair.first);
        used.push_back(pair.second);
    }
    for (size_t i = 0; i < used.size(); ++i) {
        if (used[i] < 1 || used[i] > ports)
            throw ChannelError(path + ": port " + std::to_string(used[i]) +
                               " is not in the file, whose ports are 1 to " +
                               std::to_string(ports));
        if (std::find(used.begin(), used.begin() + static_cast<long>(i), used[i]) !=
            used.begin() + static_cast<long>(i))
            throw ChannelError(path + ": port " + std::to_string(used[i]) +
                               " is used twice; each port belongs to one pair");
    }
}

// The impulse response of a response at the file's points, continued and
// transformed; the whole periodic response.
std::vector<double> impulse_of(const Differential &d, double sample_interval, long row) {
    const size_t points = transform_points(row);
    return periodic_impulse(
        continued_spectrum(ContinuedResponse(through_points(d), sample_interval), points,
                           sample_interval),
        points, sample_interval);
}

// The channels from each aggressor pair into the victim's output pair.
std::vector<AggressorChannel> aggressor_channels(const Touchstone &t, const TouchstonePorts &chosen,
                                                 double sample_interval, long row) {
    std::vector<AggressorChannel> out;
    for (const auto &pair : chosen.aggressors) {
        Differential d;
        d.freq_hz = t.freq_hz;
        d.sdd21 =
            mixed_response(t, chosen.victim.out_p, chosen.victim.out_n, pair.first, pair.second);
        const std::vector<double> impulse = impulse_of(d, sample_interval, row);
        if (!std::all_of(impulse.begin(), impulse.end(), [](double v) { return std::isfinite(v); }))
            throw ChannelError(t.path + ": the crosstalk from ports " +
                               port_list({pair.first, pair.second}) +
                               " gives no finite impulse response");
        out.push_back({"ports " + port_list({pair.first, pair.second}),
                       std::vector<double>(impulse.begin(), impulse.begin() + row)});
    }
    return out;
}

// The file's differential responses and its port count, its aggressor
// channels made, the warning of its port order (when the order chose the
// victim) if any; the whole matrix is let go before the through transform.
Differential read_differential(const std::string &path, const TouchstonePorts &chosen, int &ports,
                               double sample_interval, long row,
                               std::vector<AggressorChannel> &aggressors,
                               std::string &order_warning) {
    const Touchstone t = read_touchstone(path);
    ports = t.ports;
    check_ports(path, ports, chosen);
    order_warning = chosen.victim_given ? "" : port_order_warning(t, chosen.order);
    aggressors = aggressor_channels(t, chosen, sample_interval, row);
    return differential(t, chosen.victim);
}

} // namespace

Channel touchstone_channel(const std::string &path, PortOrder order, double sample_interval,
                           long row, double nyquist_hz) {
    TouchstonePorts ports;
    ports.order = order;
    ports.victim = lane_ports(order);
    return touchstone_channel(path, ports, sample_interval, row, nyquist_hz);
}

Channel touchstone_channel(const std::string &path, const TouchstonePorts &chosen,
                           double sample_interval, long row, double nyquist_hz) {
    int ports = 0;
    std::vector<AggressorChannel> aggressors;
    std::string order_warning;
    const Differential d =
        read_differential(path, chosen, ports, sample_interval, row, aggressors, order_warning);
    const ThroughPoints through = through_points(d);
    const size_t points = transform_points(row);
    const std::vector<Cx> spectrum =
        continued_spectrum(ContinuedResponse(through, sample_interval), points, sample_interval);
    const std::vector<double> impulse = periodic_impulse(spectrum, points, sample_interval);

    // Points a hair apart (say 1e-300 Hz) make the trends below and above
    // the file's band overflow.
    if (!std::all_of(impulse.begin(), impulse.end(), [](double v) { return std::isfinite(v); }))
        throw ChannelError(path + ": the file's points give no finite impulse response (are "
                                  "two frequencies almost equal?)");

    Channel channel;
    channel.description = description(path, ports, chosen);
    channel.impulse.assign(impulse.begin(), impulse.begin() + row);
    channel.file = path;
    channel.loss_at_nyquist_db = -20 * std::log10(magnitude_at(d, nyquist_hz));
    channel.response = losses(d);
    if (d.freq_hz.back() < nyquist_hz)
        channel.warnings.push_back(nyquist_warning_text(through, nyquist_hz, sample_interval));
    if (!order_warning.empty())
        channel.warnings.push_back(order_warning);
    channel.energy_before_arrival = energy_before_arrival(impulse, row);
    if (channel.energy_before_arrival > kCausalityWarning)
        channel.warnings.push_back(causality_warning_text(channel.energy_before_arrival));
    const double band_hz = kMinimumPhaseShareOfBand * d.freq_hz.back();
    channel.minimum_phase_difference = minimum_phase_difference(
        spectrum, points, 1 / (static_cast<double>(points) * sample_interval), sample_interval,
        band_hz);
    if (channel.minimum_phase_difference > kMinimumPhaseWarning)
        channel.warnings.push_back(
            minimum_phase_warning_text(channel.minimum_phase_difference, band_hz));
    channel.causality_warning = channel.energy_before_arrival > kCausalityWarning ||
                                channel.minimum_phase_difference > kMinimumPhaseWarning;
    if (ports >= 4)
        channel.ports = {chosen.victim.in_p, chosen.victim.in_n, chosen.victim.out_p,
                         chosen.victim.out_n};
    channel.aggressors = std::move(aggressors);
    return channel;
}

} // namespace ami_link
