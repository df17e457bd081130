// The built-in channel and test patterns the host tools drive models with.
#ifndef AMI_HOST_CHANNEL_H
#define AMI_HOST_CHANNEL_H

#include <vector>

namespace ami_host {

// Impulse response (1/s) of a lossy line: a flight delay, then the
// skin-effect kernel tau / (2 sqrt(pi) t^1.5) exp(-tau^2 / 4t), whose
// integral is 1 (no loss at DC). row_size samples at sample_interval.
std::vector<double> default_channel_impulse(double sample_interval, long row_size,
                                            double tau = 6.6e-6, double delay = 100e-12);

// A line of four equal real poles a: h(t) = a^4 t^3 e^{-at} / 6 after
// `delay`, unit area, so |H(j w)| = (1 + (w/a)^2)^-2; a is chosen for loss_db
// at nyquist_hz. A closed form for tests and benchmarks.
std::vector<double> four_pole_channel(double loss_db, double nyquist_hz, double sample_interval,
                                      long row_size, double delay = 100e-12);

// Crosstalk: the same line, attenuated and differentiated-looking, so that
// aggressor columns differ from the through channel.
std::vector<double> default_crosstalk_impulse(double sample_interval, long row_size,
                                              double gain = 0.05);

// PRBS7 bits of the shared generator, repeating, from its first bit.
std::vector<int> prbs7_bits(long count);

// The waveform as the channel delivers it: sample_interval times the
// convolution of wave with impulse (from rest, as long as wave).
std::vector<double> through_channel(const std::vector<double> &wave,
                                    const std::vector<double> &impulse, double sample_interval);

// Non-return-to-zero levels +-0.5, samples_per_bit samples per bit.
std::vector<double> nrz_wave(const std::vector<int> &bits, int samples_per_bit);

} // namespace ami_host

#endif
