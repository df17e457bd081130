// The built-in line (a minimum-phase response of a skin-effect and
// dielectric loss, by way of the cepstrum) and impulse files.
#include "link/channel/channel.h"
#include "link/number_text.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>

#include "kit_reader/ami_values.h"

namespace ami_link {

namespace {

using Cx = std::complex<double>;

// One complex transform of n points with FFTW, forward or backward
// (unnormalised), in place.
void transform(std::vector<Cx> &v, int sign) {
    const int n = static_cast<int>(v.size());
    // std::complex<double> and fftw_complex share one memory layout, a real and an imaginary
    // double, so the vector can be transformed without a copy.
    fftw_complex *data = reinterpret_cast<fftw_complex *>(v.data());
    // FFTW_ESTIMATE leaves the array alone while planning; a measuring plan would overwrite the
    // values already in v.
    fftw_plan plan = fftw_plan_dft_1d(n, data, data, sign, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
}

// Far enough beyond the longest response the line gives that the periodic
// transforms do not fold its tail back.
constexpr int kPoints = 1 << 17;
// The rest, 1 - kSkinShare, grows linearly with f, so the two shares add up to exactly loss_db at
// f = 1.
constexpr double kSkinShare = 0.4;

} // namespace

// Works from the log magnitude alone: its inverse transform is the real cepstrum, folding that
// supplies the phase, and the exponential of the forward transform is the spectrum whose inverse
// is the impulse response. The delay is added last, as a shift in samples.
Channel builtin_line(double loss_db, double nyquist_hz, double delay, double sample_interval,
                     long row) {
    // Written as negated comparisons so that a NaN is refused too.
    if (!(loss_db >= 0) || !(loss_db < 200))
        throw ChannelError("channel loss must be between 0 and 200 dB, not " +
                           number_text(loss_db));
    if (!(delay >= 0) || delay >= static_cast<double>(row) * sample_interval)
        throw ChannelError("channel delay must be at least 0 and shorter than the response");
    const int n = kPoints;
    const double df = 1 / (n * sample_interval);
    // The log magnitude, even in frequency.
    std::vector<Cx> spectrum(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // Bins above n / 2 stand for negative frequencies and mirror the lower ones: k = n - 1
        // gets the value of k = 1. f is in units of nyquist_hz.
        const double f = (k <= n / 2 ? k : n - k) * df / nyquist_hz;
        const double db = loss_db * (kSkinShare * std::sqrt(f) + (1 - kSkinShare) * f);
        // From dB to a natural logarithm: 20 dB becomes -2.303, whose exponential is 0.1.
        spectrum[static_cast<size_t>(k)] = -db / 20 * std::log(10.0);
    }
    // Minimum phase: fold the real cepstrum onto its causal half.
    transform(spectrum, FFTW_BACKWARD);
    for (int k = 0; k < n; ++k) {
        Cx &c = spectrum[static_cast<size_t>(k)];
        c /= n;
        // Bins 0 and n / 2 are their own mirrors and stay single. Doubling the positive half and
        // clearing the negative one keeps the log magnitude and adds the matching phase as the
        // imaginary part.
        if (k > 0 && k < n / 2)
            c *= 2;
        else if (k > n / 2)
            c = 0;
    }
    transform(spectrum, FFTW_FORWARD);
    for (Cx &c : spectrum)
        c = std::exp(c);
    transform(spectrum, FFTW_BACKWARD);
    const long shift = std::lround(delay / sample_interval);
    Channel channel;
    channel.impulse.assign(static_cast<size_t>(row), 0.0);
    // Samples before shift stay zero. Dividing by n undoes the unnormalised transform, and
    // dividing by the interval gives 1/s, which loss_db_at multiplies back.
    for (long i = shift; i < row && i - shift < n; ++i)
        channel.impulse[static_cast<size_t>(i)] =
            spectrum[static_cast<size_t>(i - shift)].real() / n / sample_interval;
    channel.loss_at_nyquist_db = loss_db_at(channel.impulse, sample_interval, nyquist_hz);
    std::ostringstream text;
    text << "built-in line, " << loss_db << " dB at " << nyquist_hz / 1e9 << " GHz, delay "
         << delay * 1e12 << " ps";
    channel.description = text.str();
    return channel;
}

Channel impulse_file(const std::string &path, double sample_interval, long row, double nyquist_hz) {
    std::ifstream in(path);
    if (!in)
        throw ChannelError(path + ": cannot open the impulse file");
    std::vector<double> times, values;
    int columns = 0;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        const std::string text = line.substr(0, line.find('#'));
        std::istringstream fields(text);
        std::vector<double> v;
        for (std::string field; fields >> field;) {
            double x = 0;
            if (!ami_kit::is_number(field, &x))
                throw ChannelError(path + ":" + std::to_string(number) + ": '" + field +
                                   "' is not a number");
            v.push_back(x);
        }
        if (v.empty())
            continue;
        // The first line with values sets the column count that every later one must match.
        if (columns == 0)
            columns = static_cast<int>(v.size());
        if (static_cast<int>(v.size()) != columns || columns > 2)
            throw ChannelError(path + ":" + std::to_string(number) +
                               ": expected one value, or a time and a value, on every line");
        if (columns == 2) {
            // Strictly rising times keep the span between neighbours above zero in the
            // interpolation below.
            if (!times.empty() && !(v[0] > times.back()))
                throw ChannelError(path + ":" + std::to_string(number) + ": times must increase");
            times.push_back(v[0]);
        }
        values.push_back(v.back());
    }
    if (values.size() < 2)
        throw ChannelError(path + ": an impulse response needs at least two samples");
    Channel channel;
    channel.impulse.assign(static_cast<size_t>(row), 0.0);
    if (columns == 1) {
        for (size_t i = 0; i < values.size() && i < channel.impulse.size(); ++i)
            channel.impulse[i] = values[i];
    } else {
        // t only grows, so at never moves back and the times are walked once.
        size_t at = 0;
        for (long i = 0; i < row; ++i) {
            const double t = static_cast<double>(i) * sample_interval;
            // Nothing is extrapolated: samples outside the file's times stay zero.
            if (t < times.front() || t > times.back())
                continue;
            // Stops at the last time before t: with times 0, 1, 2 and t = 1.5, at is 1, next is 2
            // and w is 0.5.
            while (at + 1 < times.size() && times[at + 1] < t)
                ++at;
            const size_t next = std::min(at + 1, times.size() - 1);
            const double span = times[next] - times[at];
            const double w = span > 0 ? (t - times[at]) / span : 0.0;
            channel.impulse[static_cast<size_t>(i)] = (1 - w) * values[at] + w * values[next];
        }
    }
    channel.loss_at_nyquist_db = loss_db_at(channel.impulse, sample_interval, nyquist_hz);
    channel.description = "impulse file " + path;
    return channel;
}

void write_impulse_file(const std::string &path, const std::vector<double> &impulse,
                        double sample_interval) {
    std::ofstream out(path);
    // Seventeen significant digits identify a double exactly.
    out.precision(17);
    // impulse_file drops this heading as a comment.
    out << "# time (s)  impulse response (1/s)\n";
    for (size_t i = 0; i < impulse.size(); ++i)
        out << static_cast<double>(i) * sample_interval << " " << impulse[i] << "\n";
    if (!out)
        throw ChannelError(path + ": cannot write the impulse file");
}

// A direct sum at one frequency, so f need not fall on a transform bin. A pure delay changes only
// the phase, not the loss. A single sample of 1 / sample_interval gives 0 dB; an empty or all-zero
// response gives infinity.
double loss_db_at(const std::vector<double> &impulse, double sample_interval, double f) {
    const double pi = std::acos(-1.0);
    Cx sum = 0;
    for (size_t n = 0; n < impulse.size(); ++n)
        sum += impulse[n] * std::polar(1.0, -2 * pi * f * static_cast<double>(n) * sample_interval);
    return -20 * std::log10(std::abs(sum) * sample_interval);
}

} // namespace ami_link
