// The entries of the smallest clock_times a host may give for one block: one
// per whole bit of the block, in the host's bit time. The receiver writes no
// more than this, and `ami_link check` gives a model no more than this.
#pragma once

#include <algorithm>
#include <cmath>

namespace ami_clock {

// x·y as hi + lo exactly (Veltkamp's split; the build never contracts to
// FMA). Exact while no part underflows, which the callers make sure of.
struct ExactProduct {
    double hi, lo;
};

inline ExactProduct exact_product(double x, double y) {
    auto split = [](double v, double &big, double &small) {
        const double c = 134217729.0 * v; // 2^27 + 1
        big = c - (c - v);
        small = v - big;
    };
    double xh, xl, yh, yl;
    split(x, xh, xl);
    split(y, yh, yl);
    const double p = x * y;
    return {p, ((xh * yh - p) + xh * yl + xl * yh) + xl * yl};
}

// Whether a·b <= c·d exactly. Rounding is monotonic, so rounded products in
// order are exact products in order; equal ones are told apart by their
// rounding errors.
inline bool product_at_most(double a, double b, double c, double d) {
    const ExactProduct left = exact_product(a, b), right = exact_product(c, d);
    return left.hi < right.hi || (left.hi == right.hi && left.lo <= right.lo);
}

// A host that sets its sample interval to bit_time / k means k samples per
// bit and counts a block's bits as wave_size / k. At any other ratio a host
// works the count out in its own arithmetic, and near a whole count the
// floating-point quotients land on either side of it: the room is the least
// of the exact count and the two quotients, so that no host's array is
// passed.
inline long clock_room(long wave_size, double sample_interval, double bit_time) {
    if (!(wave_size > 0 && sample_interval > 0 && bit_time > 0))
        return 0; // NaN as well
    const double W = static_cast<double>(wave_size);
    const double ratio = bit_time / sample_interval;
    const double k = std::nearbyint(ratio);
    if (k >= 1 && std::fabs(ratio - k) <= 1e-9 * k)
        return k <= W ? wave_size / static_cast<long>(k) : 0; // whole samples per bit
    const double bits = W * sample_interval / bit_time;
    if (!(bits >= 1))
        return 0; // no whole bit
    if (!(bits < W))
        return wave_size; // one edge per sample at most
    double room = std::min(std::floor(bits), std::floor(W / ratio));
    // The exact count, where the products stay clear of underflow and the
    // block's length is a whole double.
    const bool exact_range = W < 0x1p52 && sample_interval > 1e-250 && bit_time > 1e-250 &&
                             sample_interval < 1e250 && bit_time < 1e250;
    if (exact_range) {
        double n = room;
        while (n > 0 && !product_at_most(n, bit_time, W, sample_interval))
            n -= 1;
        room = n;
    }
    return static_cast<long>(room);
}

} // namespace ami_clock
