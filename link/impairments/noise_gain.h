// How much of the noise at the receiver's input reaches its output, for
// the statistical flow. The receiver's curves limit its output, so the
// gain that matters is the one at the operating point of the real signal,
// through every block the waveform passes (AMI_Init's impulse leaves some
// out): two fresh instances at the same fixed parameters run AMI_GetWave on
// the received waveform of a short PRBS7 pattern, one of them with a small
// seeded noise added; the rms of their outputs' difference over the rms of
// that noise at the data instants (half a bit after each clock time the
// clean instance reports, less the receiver's clock lag), after the first
// half of the run, is the gain.
#ifndef AMI_LINK_IMPAIRMENTS_NOISE_GAIN_H
#define AMI_LINK_IMPAIRMENTS_NOISE_GAIN_H

#include <string>
#include <vector>

#include "link/link_models.h"

namespace ami_link {

// The gain of the receiver `rx` with `parameters` on the impulse response
// `impulse` (the channel and the transmitter, as the transmitter's
// AMI_Init left it), its calls made as the link makes them (guarded or
// isolated); 1 when an AMI_Init fails or the model has no AMI_GetWave (the
// noise then taken as it is at the input).
double receiver_noise_gain(const ModelSetup &rx, const std::string &parameters,
                           const std::vector<double> &impulse, int spb, double sample_interval,
                           double bit_time, double clock_lag_samples);

} // namespace ami_link

#endif
