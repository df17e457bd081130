#include "link/impairments/noise.h"

#include <cmath>

namespace ami_link {

namespace {

// Keeps the noise's numbers apart from the jitter's for one seed.
constexpr std::uint64_t kNoiseStream = 0x6a09e667f3bcc909ULL;

} // namespace

std::string noise_problem(double rms_v) {
    if (!(rms_v >= 0 && rms_v < 1))
        return "the receiver's noise must lie between 0 and 1 V rms";
    return "";
}

ReceiverNoise::ReceiverNoise(double rms_v, std::uint64_t seed)
    : rms_v_(rms_v), source_(seed ^ kNoiseStream) {}

void ReceiverNoise::add(double *samples, long n) {
    if (rms_v_ == 0)
        return;
    for (long i = 0; i < n; ++i)
        samples[i] += rms_v_ * source_.next();
}

} // namespace ami_link
