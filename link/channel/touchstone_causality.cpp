// The causality measure of a Touchstone channel. A causal response is a
// minimum-phase one of the same magnitude, times an all-pass part and a
// delay; measured channels have little all-pass part, so a file whose phase
// departs from the minimum phase by more than a delay is taken for one that
// no causal channel gives: typically a magnitude given a linear phase (a
// pure delay), whose response is symmetric about its peak.
#include "link/channel/touchstone_causality.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace ami_link {

namespace {

using Cx = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// The delay is refined within a sample of the correlation's peak, to this
// fraction of a sample.
constexpr double kDelayResolution = 1e-4;

// Bins up to band_hz (at least DC), each counted once for DC and the last
// bin and twice for the others, as the two-sided energy has them.
double bin_weight(size_t k, size_t bins) { return k == 0 || k + 1 == bins ? 1.0 : 2.0; }

// sum w H conj(H_min) e^{j w tau}, real part: the correlation of the two
// responses at the shift tau.
double correlation(const std::vector<Cx> &h, const std::vector<Cx> &h_min, size_t band_bins,
                   double bin_hz, double tau) {
    double sum = 0;
    for (size_t k = 0; k < band_bins; ++k)
        sum += bin_weight(k, h.size()) *
               (h[k] * std::conj(h_min[k]) *
                std::polar(1.0, 2 * kPi * static_cast<double>(k) * bin_hz * tau))
                   .real();
    return sum;
}

} // namespace

std::vector<Cx> minimum_phase_spectrum(const std::vector<Cx> &spectrum, size_t points) {
    const size_t bins = points / 2 + 1;
    double peak = 0;
    for (const Cx &v : spectrum)
        peak = std::max(peak, std::abs(v));
    const double floor = peak > 0 ? kMinimumPhaseFloor * peak : 1.0;
    fftw_complex *log_spectrum = fftw_alloc_complex(bins);
    double *cepstrum = fftw_alloc_real(points);
    for (size_t k = 0; k < bins; ++k) {
        log_spectrum[k][0] = std::log(std::max(std::abs(spectrum[k]), floor));
        log_spectrum[k][1] = 0;
    }
    fftw_plan inverse =
        fftw_plan_dft_c2r_1d(static_cast<int>(points), log_spectrum, cepstrum, FFTW_ESTIMATE);
    fftw_execute(inverse);
    fftw_destroy_plan(inverse);
    // The even cepstrum folded onto positive times: its transform's real
    // part is the log magnitude again, its imaginary part the minimum phase.
    const double scale = 1 / static_cast<double>(points);
    cepstrum[0] *= scale;
    for (size_t n = 1; n < points; ++n)
        cepstrum[n] *= n < points / 2 ? 2 * scale : n == points / 2 ? scale : 0.0;
    fftw_plan forward =
        fftw_plan_dft_r2c_1d(static_cast<int>(points), cepstrum, log_spectrum, FFTW_ESTIMATE);
    fftw_execute(forward);
    fftw_destroy_plan(forward);
    std::vector<Cx> minimum(bins);
    for (size_t k = 0; k < bins; ++k)
        minimum[k] = std::exp(Cx(log_spectrum[k][0], log_spectrum[k][1]));
    fftw_free(log_spectrum);
    fftw_free(cepstrum);
    return minimum;
}

double minimum_phase_difference(const std::vector<Cx> &spectrum, size_t points, double bin_hz,
                                double sample_interval, double band_hz) {
    const size_t bins = points / 2 + 1;
    const std::vector<Cx> h_min = minimum_phase_spectrum(spectrum, points);
    const size_t band_bins =
        std::min(bins, static_cast<size_t>(std::max(0.0, std::floor(band_hz / bin_hz))) + 1);
    double energy = 0, energy_min = 0;
    for (size_t k = 0; k < band_bins; ++k) {
        energy += bin_weight(k, bins) * std::norm(spectrum[k]);
        energy_min += bin_weight(k, bins) * std::norm(h_min[k]);
    }
    if (!(energy > 0))
        return 0;

    // The best whole-sample shift from the correlation over every shift,
    // one inverse transform of the cross spectrum.
    fftw_complex *cross = fftw_alloc_complex(bins);
    double *shifts = fftw_alloc_real(points);
    for (size_t k = 0; k < bins; ++k) {
        const Cx c = k < band_bins ? spectrum[k] * std::conj(h_min[k]) : Cx(0, 0);
        cross[k][0] = c.real();
        cross[k][1] = k + 1 == bins ? 0.0 : c.imag();
    }
    fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(points), cross, shifts, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    size_t best = 0;
    for (size_t n = 1; n < points; ++n)
        if (shifts[n] > shifts[best])
            best = n;
    fftw_free(cross);
    fftw_free(shifts);
    const double whole = best < points / 2
                             ? static_cast<double>(best)
                             : static_cast<double>(best) - static_cast<double>(points);

    // Refined by golden section within a sample on each side.
    auto at = [&](double shift) {
        return correlation(spectrum, h_min, band_bins, bin_hz, shift * sample_interval);
    };
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double a = whole - 1, b = whole + 1;
    double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
    double f1 = at(x1), f2 = at(x2);
    while (b - a > kDelayResolution) {
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + ratio * (b - a);
            f2 = at(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - ratio * (b - a);
            f1 = at(x1);
        }
    }
    const double matched = std::max({at(whole), f1, f2});
    return std::max(0.0, (energy + energy_min - 2 * matched) / energy);
}

} // namespace ami_link
