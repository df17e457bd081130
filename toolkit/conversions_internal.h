// Conversion steps shared between the conversions and the table helpers.
#ifndef ORVANE_CONVERSIONS_INTERNAL_H
#define ORVANE_CONVERSIONS_INTERNAL_H

namespace ami {

// Largest spb for which three pattern periods (3 * 127 * spb) fit an int.
constexpr int kMaxPatternSpb = 2147483647 / (3 * 127);

// Pulse -> one pattern period (L = 127 * spb samples).
void pulse_to_prbs(double *prbs, const double *pulse, int n, int spb);
// One pattern period -> pulse of n samples. continue_from_peak selects the
// x86-64 continuation beyond L (from the period that starts 12 bits before
// the peak); otherwise the last sample of the period is held.
void prbs_to_pulse(double *pulse, const double *prbs, int n, int spb, bool continue_from_peak);

// I2PRBS and PRBS2I for callers inside the deliverables that handle a failed
// allocation themselves: these throw std::bad_alloc where the exported
// conversions write zeros.
void impulse_to_pattern(double *prbs, const double *impulse, int n, int spb, double dt);
void pattern_to_impulse(double *impulse, const double *prbs, int n, int spb, double dt);

// The step of P2I: n samples of pulse[0], then the sum of bit-shifted pulses.
void pulse_to_step(double *step, const double *pulse, int n, int spb);

} // namespace ami

#endif
