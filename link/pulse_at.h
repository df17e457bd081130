// A pulse response read between its samples.
#ifndef AMI_LINK_PULSE_AT_H
#define AMI_LINK_PULSE_AT_H

#include <cmath>
#include <vector>

namespace ami_link {

// The pulse at a fractional sample position, linearly interpolated; 0
// outside the response.
inline double pulse_at(const std::vector<double> &pulse, double x) {
    const long n = static_cast<long>(pulse.size());
    const long i = static_cast<long>(std::floor(x));
    if (i < 0 || i >= n)
        return 0;
    const double w = x - static_cast<double>(i);
    const double next = i + 1 < n ? pulse[static_cast<size_t>(i + 1)] : 0.0;
    return pulse[static_cast<size_t>(i)] + w * (next - pulse[static_cast<size_t>(i)]);
}

} // namespace ami_link

#endif
