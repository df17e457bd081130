// Eye metrics on the pulse response: peak-distortion levels and energies.
#include <cmath>
#include <vector>

#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

namespace {

struct Pulse {
    std::vector<double> p;
    int peak = 0;
};

Pulse pulse_of(const double *impulse, int n, int spb, double dt) {
    Pulse result;
    result.p.assign(static_cast<size_t>(n), 0.0);
    I2P(result.p.data(), impulse, n, spb, dt);
    // With every sample zero the peak is index 0, which scores 0.
    result.peak = ami::first_largest_magnitude(result.p.data(), n);
    return result;
}

// The main cursor plus sign times each bit-spaced cursor's magnitude.
double peak_distortion(const double *impulse, int n, int spb, double dt, double sign) {
    if (n <= 0 || spb <= 0 || impulse == nullptr)
        return 0.0;
    const Pulse pulse = pulse_of(impulse, n, spb, dt);
    double result = std::fabs(pulse.p[static_cast<size_t>(pulse.peak)]);
    if (n > spb)
        for (long long j = 1; j * spb < n; ++j)
            result += sign * std::fabs(pulse.p[static_cast<size_t>((pulse.peak + j * spb) % n)]);
    return result;
}

double snr(const double *impulse, int n, int spb, double dt, double threshold) {
    if (n <= 0 || spb <= 0 || impulse == nullptr)
        return 0.0;
    const Pulse pulse = pulse_of(impulse, n, spb, dt);
    const int h = spb / 2;
    const long long lo = static_cast<long long>(pulse.peak) - h;
    const long long hi = static_cast<long long>(pulse.peak) + h;
    double residue = 0.0;
    double signal = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = pulse.p[static_cast<size_t>(i)];
        if (i < lo || i >= hi)
            residue += v * v;
        else if (v > threshold)
            signal += (v - threshold) * (v - threshold);
    }
    // Without energy outside the window the ratio is unbounded; a large
    // fixed factor keeps it finite and still ordered by the signal energy.
    constexpr double kNoResidueRatio = 1e9;
    return residue > 0 ? signal / residue : signal * kNoResidueRatio;
}

} // namespace

extern "C" {

// The metrics build a pulse response; without memory for it they give 0.
AMI_EXPORT double MAX(const double *impulse, int n, int spb, double dt) noexcept {
    double result = 0.0;
    ami::zeros_on_failure(&result, 1, [&] { result = peak_distortion(impulse, n, spb, dt, +1.0); });
    return result;
}

AMI_EXPORT double PDA(const double *impulse, int n, int spb, double dt) noexcept {
    double result = 0.0;
    ami::zeros_on_failure(&result, 1, [&] { result = peak_distortion(impulse, n, spb, dt, -1.0); });
    return result;
}

AMI_EXPORT double SNR(const double *impulse, int n, int spb, double dt, double threshold) noexcept {
    double result = 0.0;
    ami::zeros_on_failure(&result, 1, [&] { result = snr(impulse, n, spb, dt, threshold); });
    return result;
}

AMI_EXPORT double ErrEnergy(const double *x, int n, double scale) noexcept {
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i] * x[i];
    return sum / scale / scale;
}

} // extern "C"
