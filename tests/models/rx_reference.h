// The receiver's reference vectors (tools/make_rx_reference_vectors.py) and
// what both of its suites need to compare with them. Include after
// tests/models/rx_support.h.
#ifndef AMI_TESTS_RX_REFERENCE_H
#define AMI_TESTS_RX_REFERENCE_H

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "tests/data/rx_reference_vectors.inc"

inline void PrintTo(const RxReference &r, std::ostream *os) { *os << r.name; }

namespace rx_test {

inline std::string reference_name(const ::testing::TestParamInfo<RxReference> &param) {
    return param.param.name;
}

// AMI_Init on the reference's channel, every column.
inline RxStarted start_reference(const RxReference &r) {
    const size_t size = static_cast<size_t>(kRxRow * (r.aggressors + 1));
    return start(r.params, Vec(r.impulse, r.impulse + size), r.aggressors, r.sample_interval,
                 r.bit_time);
}

// The largest difference between got and want over n samples, as a
// fraction of want's largest magnitude.
inline double relative_difference(const double *got, const double *want, long n) {
    double peak = 0, diff = 0;
    for (long i = 0; i < n; ++i) {
        peak = std::fmax(peak, std::fabs(want[i]));
        const double d = std::fabs(got[i] - want[i]);
        diff = std::isnan(d) ? INFINITY : std::fmax(diff, d);
    }
    return peak > 0 ? diff / peak : diff;
}

} // namespace rx_test

#endif
