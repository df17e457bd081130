// Conversion steps shared between the conversions and the table helpers.
#ifndef ORVANE_CONVERSIONS_INTERNAL_H
#define ORVANE_CONVERSIONS_INTERNAL_H

#include <cstddef>
#include <memory>

namespace ami {

// A buffer that keeps its storage from call to call: it grows to the
// largest length asked of it and is never cleared, so that a caller running
// many conversions on long responses touches fresh memory once.
class WorkBuffer {
  public:
    double *at_least(size_t n) {
        if (n > size_) {
            data_.reset(); // the old one goes first: the peak stays one buffer
            data_.reset(new double[n]);
            size_ = n;
        }
        return data_.get();
    }

  private:
    std::unique_ptr<double[]> data_;
    size_t size_ = 0;
};

// The work buffers of the pattern conversions, for a caller that converts
// more than once.
struct PatternWork {
    WorkBuffer pulse, step, bit_sums, all_sums;
};

// Largest spb for which three pattern periods (3 * 127 * spb) fit an int.
constexpr int kMaxPatternSpb = 2147483647 / (3 * 127);

// Pulse -> one pattern period (L = 127 * spb samples).
void pulse_to_prbs(double *prbs, const double *pulse, int n, int spb);
// One pattern period -> pulse of n samples. continue_from_peak selects the
// x86-64 continuation beyond L (from the period that starts 12 bits before
// the peak); otherwise the last sample of the period is held.
void prbs_to_pulse(double *pulse, const double *prbs, int n, int spb, bool continue_from_peak);
void prbs_to_pulse(double *pulse, const double *prbs, int n, int spb, bool continue_from_peak,
                   PatternWork &work);

// I2PRBS and PRBS2I for callers inside the deliverables that handle a failed
// allocation themselves: these throw std::bad_alloc where the exported
// conversions write zeros.
void impulse_to_pattern(double *prbs, const double *impulse, int n, int spb, double dt);
void pattern_to_impulse(double *impulse, const double *prbs, int n, int spb, double dt);
void impulse_to_pattern(double *prbs, const double *impulse, int n, int spb, double dt,
                        PatternWork &work);
void pattern_to_impulse(double *impulse, const double *prbs, int n, int spb, double dt,
                        PatternWork &work);

// Outputs [from, to) of I2P over an impulse of n samples (0 <= from <= to
// <= n, 0 < spb), bit for bit as I2P gives them: a caller can take the pulse
// a piece at a time while the pieces are in cache.
void impulse_to_pulse(double *pulse, const double *impulse, int spb, double dt, int from, int to);

// The step of P2I: n samples of pulse[0], then the sum of bit-shifted pulses.
void pulse_to_step(double *step, const double *pulse, int n, int spb);

} // namespace ami

#endif
