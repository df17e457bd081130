// The receiver's input noise in the time domain: Gaussian, white at the
// sample rate (each sample's value independent), rms in volts, added to
// the samples the receiver is about to read. Seeded with the run's seed on
// a stream of its own, so the transmitter's random jitter and this noise do
// not draw the same numbers; any cut of the waveform gives the same noise.
#ifndef AMI_LINK_IMPAIRMENTS_NOISE_H
#define AMI_LINK_IMPAIRMENTS_NOISE_H

#include <cstdint>
#include <string>

#include "link/impairments/gaussian.h"

namespace ami_link {

// What makes an rms unusable as the receiver's noise, or empty.
std::string noise_problem(double rms_v);

class ReceiverNoise {
  public:
    ReceiverNoise(double rms_v, std::uint64_t seed);
    // Adds the next n noise values to samples[0 .. n-1]; nothing at rms 0.
    void add(double *samples, long n);

  private:
    double rms_v_;
    GaussianSource source_;
};

} // namespace ami_link

#endif
