// Sizes and limits that the models, the host and the tests share.
#ifndef AMI_LIMITS_H
#define AMI_LIMITS_H

#include <cmath>

namespace ami {

// Message writers take a caller-owned, zeroed scratch buffer of
// kMessageBuffer bytes together with the size kMessageSize, so that the
// text they append always leaves room for the terminating NUL.
constexpr int kMessageSize = 256;
constexpr int kMessageBuffer = kMessageSize + 1;

// The longest delay or ramp a block holds, in samples (2^24).
constexpr double kMaxBlockSamples = 16777216.0;

// The most samples per bit a model accepts: far beyond any real
// oversampling, and small enough for every bit-spaced history to fit an int.
constexpr int kMaxSamplesPerBit = 1 << 20;

// The longest bit time or sample interval a model accepts: each must be
// positive, finite and below one second before their ratio means anything
// (two negative or two huge times would give a plausible ratio).
constexpr double kMaxTime = 1.0;

inline bool plausible_time(double t) { return t > 0 && t < kMaxTime; }

// Samples per bit as both models take it: the smallest n >= 0 with
// n >= bit_time / sample_interval - 0.5, so the ratio rounds to the nearest
// integer with halves going down. 0 when that is not a usable count: a time
// that is not plausible, at most half a sample per bit, or more than
// kMaxSamplesPerBit.
inline int samples_per_bit(double bit_time, double sample_interval) {
    if (!plausible_time(bit_time) || !plausible_time(sample_interval))
        return 0;
    const double excess = bit_time / sample_interval - 0.5;
    if (!(excess > 0) || !(excess <= kMaxSamplesPerBit))
        return 0;
    return static_cast<int>(std::ceil(excess));
}

} // namespace ami

#endif
