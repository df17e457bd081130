// The transfer table's value: the end values outside, and inside the linear
// interpolation in the bracket [lo, lo + 1] with x[lo] < v <= x[lo + 1]
// (a value equal to an interior abscissa x[k] lies in [k - 1, k]). Every
// search that finds this bracket gives the same value.
#ifndef ORVANE_TABLE_LOOKUP_H
#define ORVANE_TABLE_LOOKUP_H

#include <emmintrin.h>

#include "Orvane_AMI_Model.h"

namespace ami {

inline double table_between(double v, const Table &t, int lo) {
    const int hi = lo + 1;
    return ((v - t.x[lo]) * t.y[hi] + (t.x[hi] - v) * t.y[lo]) / (t.x[hi] - t.x[lo]);
}

// A first guess of the bracket from the table's mean spacing, made once per
// table: exact for evenly spaced abscissae, and the walk below corrects it
// for any other sorted table. It holds the end abscissae too, so that a
// loop whose stores could reach the table need not load them for every
// pair; a guess belongs to the table it was made from.
struct TableGuess {
    double x0, x_end, per_step;
    int last; // the last bracket, npts - 2

    explicit TableGuess(const Table &t)
        : x0(t.x[0]), x_end(t.x[t.npts - 1]), per_step((t.npts - 1) / (x_end - x0)),
          last(t.npts - 2) {}
};

// The table's value at v, its bracket found from the guess. Walking from a
// guess rather than from the previous sample's bracket keeps the branches
// predictable when the signal crosses several brackets per sample. The
// table has npts >= 2.
inline double table_value_guessed(double v, const Table &t, const TableGuess &g) {
    const int n = t.npts;
    if (v <= t.x[0])
        return t.y[0];
    if (v > t.x[n - 1])
        return t.y[n - 1];
    if (v != v) // NaN: the bisection would end at the first bracket
        return table_between(v, t, 0);
    // x[0] < v <= x[n - 1]: the guess lies in [0, n - 1].
    int lo = static_cast<int>((v - g.x0) * g.per_step);
    lo = lo > g.last ? g.last : lo;
    while (!(t.x[lo] < v)) // v > x[0], so this ends at lo = 0 at the latest
        --lo;
    while (!(v <= t.x[lo + 1])) // v <= x[n - 1], so this ends at lo = n - 2
        ++lo;
    return table_between(v, t, lo);
}

// The values at two abscissae at once, each lane computed with the
// operations of table_value_guessed in the same order (SSE2 lanes round as
// the scalar unit does). A pair with a lane outside the table, a NaN or a
// guess that misses its bracket takes the scalar form lane by lane.
inline __m128d table_values_guessed(__m128d v, const Table &t, const TableGuess &g) {
    const double *x = t.x, *y = t.y;
    const __m128d inside =
        _mm_and_pd(_mm_cmpgt_pd(v, _mm_set1_pd(g.x0)), _mm_cmple_pd(v, _mm_set1_pd(g.x_end)));
    if (_mm_movemask_pd(inside) == 3) {
        const __m128i guess =
            _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(v, _mm_set1_pd(g.x0)), _mm_set1_pd(g.per_step)));
        int lo0 = _mm_cvtsi128_si32(guess), lo1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(guess, 1));
        lo0 = lo0 > g.last ? g.last : lo0;
        lo1 = lo1 > g.last ? g.last : lo1;
        const __m128d x_lo = _mm_loadh_pd(_mm_load_sd(x + lo0), x + lo1);
        const __m128d x_hi = _mm_loadh_pd(_mm_load_sd(x + lo0 + 1), x + lo1 + 1);
        const __m128d found = _mm_and_pd(_mm_cmplt_pd(x_lo, v), _mm_cmple_pd(v, x_hi));
        if (_mm_movemask_pd(found) == 3) {
            const __m128d y_lo = _mm_loadh_pd(_mm_load_sd(y + lo0), y + lo1);
            const __m128d y_hi = _mm_loadh_pd(_mm_load_sd(y + lo0 + 1), y + lo1 + 1);
            const __m128d num = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, x_lo), y_hi),
                                           _mm_mul_pd(_mm_sub_pd(x_hi, v), y_lo));
            return _mm_div_pd(num, _mm_sub_pd(x_hi, x_lo));
        }
    }
    double lanes[2];
    _mm_storeu_pd(lanes, v);
    return _mm_set_pd(table_value_guessed(lanes[1], t, g), table_value_guessed(lanes[0], t, g));
}

} // namespace ami

#endif
