// How far a Touchstone channel's response is from a causal one of the same
// magnitude: the minimum-phase response that magnitude implies, best aligned
// in delay, against the file's own.
#ifndef AMI_LINK_TOUCHSTONE_CAUSALITY_H
#define AMI_LINK_TOUCHSTONE_CAUSALITY_H

#include <complex>
#include <cstddef>
#include <vector>

namespace ami_link {

// Above this share of the compared band's energy differing from the
// minimum-phase response, a channel carries the causality warning.
constexpr double kMinimumPhaseWarning = 0.01;

// The minimum-phase response of the magnitude |spectrum| at the same bins
// (a real transform of points samples has points / 2 + 1 bins, the first at
// DC): the real cepstrum of the log magnitude folded onto positive times.
// The magnitude is floored at kMinimumPhaseFloor of its peak, so that bins
// at zero (above the roll-off) have a logarithm.
constexpr double kMinimumPhaseFloor = 1e-3; // -60 dB
std::vector<std::complex<double>>
minimum_phase_spectrum(const std::vector<std::complex<double>> &spectrum, size_t points);

// The share of the spectrum's energy from DC up to band_hz that differs from
// its minimum-phase response delayed by the delay that fits best (found to
// a small fraction of a sample): sum |H - H_min e^{-j w tau}|^2 / sum |H|^2
// over those bins, one-sided bins counted twice. 0 for a response that is
// minimum phase behind a delay; a linear-phase lossy line's is several %.
// bin_hz is the bins' spacing, sample_interval the transform's.
double minimum_phase_difference(const std::vector<std::complex<double>> &spectrum, size_t points,
                                double bin_hz, double sample_interval, double band_hz);

} // namespace ami_link

#endif
