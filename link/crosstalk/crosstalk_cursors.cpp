// Crosstalk cursors of a statistical eye.
#include "link/crosstalk/crosstalk_cursors.h"

#include <cmath>

#include "link/pulse_at.h"

namespace ami_link {

namespace {

// The whole bits from c that lie in the response: c + k spb for every k.
template <class F> void each_cursor(const std::vector<double> &pulse, double c, int spb, F f) {
    const double last = static_cast<double>(pulse.size()) - 1;
    const double first = c - spb * std::floor(c / spb);
    for (double k = first; k <= last; k += spb)
        f(pulse_at(pulse, k));
}

} // namespace

void add_crosstalk_cursors(const std::vector<std::vector<double>> &pulses, double c, int spb,
                           std::vector<double> &cursors) {
    for (const std::vector<double> &pulse : pulses)
        each_cursor(pulse, c, spb, [&](double v) { cursors.push_back(v); });
}

double peak_distortion(const std::vector<double> &pulse, double c, int spb) {
    double sum = 0;
    each_cursor(pulse, c, spb, [&](double v) { sum += std::fabs(v); });
    return 0.5 * sum;
}

} // namespace ami_link
