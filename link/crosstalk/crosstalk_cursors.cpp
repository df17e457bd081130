// Crosstalk cursors of a statistical eye.
#include "link/crosstalk/crosstalk_cursors.h"

#include <cmath>

namespace ami_link {

namespace {

// Linear between samples, 0 outside the response.
double pulse_at(const std::vector<double> &pulse, double x) {
    const long n = static_cast<long>(pulse.size());
    const long i = static_cast<long>(std::floor(x));
    if (i < 0 || i >= n)
        return 0;
    const double w = x - static_cast<double>(i);
    const double next = i + 1 < n ? pulse[static_cast<size_t>(i + 1)] : 0.0;
    return pulse[static_cast<size_t>(i)] + w * (next - pulse[static_cast<size_t>(i)]);
}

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
