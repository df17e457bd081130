// The delay line's length rule, shared by SetupDelay and by the receiver's
// AMI_Init, which places its feedback impulses where the lines put them.
#ifndef ORVANE_DELAY_LENGTH_H
#define ORVANE_DELAY_LENGTH_H

#include <cmath>

namespace ami {

// The samples a line holds for a delay in seconds at a sample interval: the
// smallest n >= 1 with n >= delay / sample_interval + 0.5, so that its lag
// n - 1 is the delay rounded to whole samples, halves down; 0 when that
// ratio is NaN or not positive. No upper limit: SetupDelay adds its own.
inline double delay_line_length(double delay, double sample_interval) {
    const double r = delay / sample_interval + 0.5;
    if (!(r > 0))
        return 0.0;
    return r <= 1 ? 1.0 : std::ceil(r);
}

} // namespace ami

#endif
