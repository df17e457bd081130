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

} // namespace ami

#endif
