// The transfer table's value: the end values outside, and inside the linear
// interpolation in the bracket [lo, lo + 1] with x[lo] < v <= x[lo + 1]
// (a value equal to an interior abscissa x[k] lies in [k - 1, k]). Every
// search that finds this bracket gives the same value; the receiver's loop
// starts from the previous sample's bracket.
#ifndef ORVANE_TABLE_LOOKUP_H
#define ORVANE_TABLE_LOOKUP_H

#include "Orvane_AMI_Model.h"

namespace ami {

inline double table_between(double v, const Table &t, int lo) {
    const int hi = lo + 1;
    return ((v - t.x[lo]) * t.y[hi] + (t.x[hi] - v) * t.y[lo]) / (t.x[hi] - t.x[lo]);
}

// Walks from the bracket *hint (kept by the caller between samples) to the
// bracket of v, and stores it back. The table has npts >= 2.
inline double table_value_near(double v, const Table &t, int *hint) {
    const int n = t.npts;
    if (v <= t.x[0])
        return t.y[0];
    if (v > t.x[n - 1])
        return t.y[n - 1];
    if (v != v) // NaN: the bisection would end at the first bracket
        return table_between(v, t, 0);
    int lo = *hint < 0 ? 0 : *hint > n - 2 ? n - 2 : *hint;
    while (!(t.x[lo] < v)) // v > x[0], so this ends at lo = 0 at the latest
        --lo;
    while (!(v <= t.x[lo + 1])) // v <= x[n - 1], so this ends at lo = n - 2
        ++lo;
    *hint = lo;
    return table_between(v, t, lo);
}

} // namespace ami

#endif
