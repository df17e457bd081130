// The channels and test patterns the host tools drive models with.
//
// Three lossy lines are built in, each with its own loss law, because each
// tool needs its own; every one of them is named here for what it is:
// - skin_effect_channel (ami_run, kit_check): a pure skin-effect line,
//   H(s) = exp(-tau sqrt(s)), in closed form in time; the loss grows as
//   sqrt(f) alone.
// - four_pole_channel (the model tests and the benchmarks): four equal real
//   poles, a closed form in time and in frequency, set by its loss at the
//   Nyquist frequency.
// - ami_link's built-in line, ami_link::builtin_line in link/channel/
//   channel.h: set by its loss at the Nyquist frequency like the four-pole
//   line, but its loss in dB is 40 % skin effect (sqrt f) and 60 %
//   dielectric (f) there, with the minimum phase of that magnitude, made by
//   FFT. It lives with the link's other channel sources.
// Each law is what that tool's recorded outputs were made with, so none of
// them stands in for another.
#ifndef AMI_HOST_CHANNEL_H
#define AMI_HOST_CHANNEL_H

#include <vector>

namespace ami_host {

// Impulse response (1/s) of a skin-effect line: a flight delay, then the
// kernel tau / (2 sqrt(pi) t^1.5) exp(-tau^2 / 4t), the inverse transform
// of exp(-tau sqrt(s)): unit area (no loss at DC), a loss of
// 20 log10(e) tau sqrt(pi f) dB. The default tau, 6.6e-6 s^0.5, gives
// 7.2 dB at 5 GHz and 12.7 dB at 15.6 GHz (the Nyquist frequency of
// ami_run's 32 ps bit). row_size samples at sample_interval.
std::vector<double> skin_effect_channel(double sample_interval, long row_size, double tau = 6.6e-6,
                                        double delay = 100e-12);

// A line of four equal real poles a: h(t) = a^4 t^3 e^{-at} / 6 after
// `delay`, unit area, so |H(j w)| = (1 + (w/a)^2)^-2; a is chosen for loss_db
// at nyquist_hz. A closed form for tests and benchmarks.
std::vector<double> four_pole_channel(double loss_db, double nyquist_hz, double sample_interval,
                                      long row_size, double delay = 100e-12);

// Crosstalk for the aggressor columns: a shorter skin-effect line (tau
// 4e-6 s^0.5, 80 ps delay), differenced sample to sample and scaled by
// 20 gain, so that the columns differ from the through channel. The
// numbers are those the cross-architecture runs were recorded with.
std::vector<double> skin_effect_crosstalk(double sample_interval, long row_size,
                                          double gain = 0.05);

// PRBS7 bits of the shared generator, repeating, from its first bit.
std::vector<int> prbs7_bits(long count);

// The waveform as the channel delivers it: sample_interval times the
// convolution of wave with impulse (from rest, as long as wave).
std::vector<double> through_channel(const std::vector<double> &wave,
                                    const std::vector<double> &impulse, double sample_interval);

// The signalling level of every stimulus, in volts: a one is sent as
// +kNrzLevelVolts and a zero as -kNrzLevelVolts: a swing of 1 V, of which
// an eye's height reads as a fraction.
inline constexpr double kNrzLevelVolts = 0.5;

// Non-return-to-zero levels +-kNrzLevelVolts, samples_per_bit samples per
// bit.
std::vector<double> nrz_wave(const std::vector<int> &bits, int samples_per_bit);

} // namespace ami_host

#endif
