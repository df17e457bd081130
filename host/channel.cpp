// The built-in channels and patterns.
#include "channel.h"

#include <algorithm>
#include <cmath>

#include "common/prbs.h"

namespace ami_host {

// Computes sampled impulse responses from closed formulas, and builds a bit pattern, its two-level
// waveform and that waveform after a channel. The responses are in 1/s, so through_channel
// multiplies its sum by the sample interval to get back to volts. A usual path is prbs7_bits,
// nrz_wave, then through_channel with one of the responses.
std::vector<double> skin_effect_channel(double sample_interval, long row_size, double tau,
                                        double delay) {
    std::vector<double> h(static_cast<size_t>(row_size > 0 ? row_size : 0), 0.0);
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < h.size(); ++i) {
        // The kernel averaged over the sample (midpoint), so the samples
        // integrate to about 1 at any sample interval.
        const double t = (static_cast<double>(i) + 0.5) * sample_interval - delay;
        // Before the delay the line is silent, and the formula below would divide by zero or take
        // the root of a negative time.
        if (t <= 0)
            continue;
        h[i] = tau / (2 * std::sqrt(pi) * t * std::sqrt(t)) * std::exp(-tau * tau / (4 * t));
    }
    return h;
}

std::vector<double> four_pole_channel(double loss_db, double nyquist_hz, double sample_interval,
                                      long row_size, double delay) {
    const double pi = std::acos(-1.0);
    // Solves 40 log10(1 + x^2) = loss_db for x = w/a at the Nyquist frequency: 40 dB gives x =
    // sqrt(10 - 1) = 3. The loss must be above 0, or x is 0 and the pole is not finite.
    const double x = std::sqrt(std::pow(10.0, loss_db / 40) - 1);
    const double a = 2 * pi * nyquist_hz / x;
    std::vector<double> h(static_cast<size_t>(row_size > 0 ? row_size : 0), 0.0);
    for (size_t i = 0; i < h.size(); ++i) {
        const double t = static_cast<double>(i) * sample_interval - delay;
        if (t > 0)
            h[i] = std::pow(a, 4) * t * t * t * std::exp(-a * t) / 6;
    }
    return h;
}

std::vector<double> skin_effect_crosstalk(double sample_interval, long row_size, double gain) {
    std::vector<double> h = skin_effect_channel(sample_interval, row_size, 4e-6, 80e-12);
    std::vector<double> x(h.size(), 0.0);
    // Starts at 1 because each sample needs the one before it; x[0] stays 0. A gain of 0.05 makes
    // the factor exactly one plain difference.
    for (size_t i = 1; i < h.size(); ++i)
        x[i] = gain * (h[i] - h[i - 1]) * 20;
    return x;
}

std::vector<int> prbs7_bits(long count) {
    std::vector<int> bits;
    ami::PrbsGenerator generator(7);
    for (long i = 0; i < count; ++i)
        bits.push_back(generator.next());
    return bits;
}

std::vector<double> through_channel(const std::vector<double> &wave,
                                    const std::vector<double> &impulse, double sample_interval) {
    // A tail below 1e-15 of the peak changes the result by less than the
    // rounding of the sum; it is left out.
    double peak = 0.0;
    for (double h : impulse)
        peak = std::max(peak, std::fabs(h));
    size_t length = impulse.size();
    // The strict comparison keeps an all-zero impulse at full length, since nothing is below a
    // peak of 0.
    while (length > 0 && std::fabs(impulse[length - 1]) < 1e-15 * peak)
        --length;
    std::vector<double> out(wave.size(), 0.0);
    for (size_t n = 0; n < wave.size(); ++n) {
        double sum = 0.0;
        for (size_t k = 0; k < length && k <= n; ++k)
            sum += impulse[k] * wave[n - k];
        out[n] = sample_interval * sum;
    }
    return out;
}

std::vector<double> nrz_wave(const std::vector<int> &bits, int samples_per_bit) {
    std::vector<double> wave;
    // A negative count would turn into a huge size_t; it reserves nothing, and the loop below then
    // adds no samples.
    wave.reserve(bits.size() * static_cast<size_t>(samples_per_bit > 0 ? samples_per_bit : 0));
    for (int bit : bits)
        for (int s = 0; s < samples_per_bit; ++s)
            wave.push_back(bit ? kNrzLevelVolts : -kNrzLevelVolts);
    return wave;
}

} // namespace ami_host
