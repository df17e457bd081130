// The clock phase: a time modulo the bit, as std::fmod gives it, without
// fmod's long division. The remainder x - q * ui is exact in floating
// point; with q from one division and q * ui split into two parts exactly
// (the product of two 26-bit halves), the remainder comes out in two exact
// subtractions. fmod takes what lies outside the range this holds for.
#ifndef PYX_TESSARON_RX_BIT_REMAINDER_H
#define PYX_TESSARON_RX_BIT_REMAINDER_H

#include <cmath>

namespace pyx_rx {

// a = hi + lo, each of at most 26 significant bits, so that products of
// the halves are exact.
inline void split_halves(double a, double &hi, double &lo) {
    const double c = 134217729.0 * a; // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

inline double bit_remainder(double x, double ui) {
    // Below: x itself (and +-0). Above: a quotient past 2^52 is no longer
    // an exact integer, a bit near the range's ends would take products
    // into overflow or below the normal numbers. NaN fails every test.
    if (!(ui >= 0x1p-800 && ui <= 0x1p800 && x >= ui && x < 0x1p52 * ui))
        return x >= 0 && x < ui ? x : std::fmod(x, ui);
    const double q = std::trunc(x / ui);
    // q * ui = p + e exactly.
    const double p = q * ui;
    double qh, ql, uh, ul;
    split_halves(q, qh, ql);
    split_halves(ui, uh, ul);
    const double e = ((qh * uh - p) + qh * ul + ql * uh) + ql * ul;
    // p lies within a factor of two of x, so x - p is exact, and the
    // remainder, a multiple of ui's last place below 2 ui in magnitude, is
    // exact too. The rounded quotient can exceed the true one by one only.
    const double r = (x - p) - e;
    return r < 0 ? r + ui : r;
}

} // namespace pyx_rx

#endif
