// The transmitter's waveform path in one loop: the output filter's recursion
// and then the three-tap FFE on each filtered sample, with the filter's
// histories in locals for the block. The arithmetic and its order are those
// of ApplyPeakingFilter followed by ApplyTxFFE; one pass keeps the FFE's
// multiplies in the shadow of the recursion's dependency chain, and the
// samples are loaded and stored once instead of twice.
#ifndef PYX_TESSARON_TX_WAVE_PATH_H
#define PYX_TESSARON_TX_WAVE_PATH_H

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "../../toolkit/filter_recursion.h"
#include "Pyx_Tessaron_Tx.h"

namespace pyx_tx {

constexpr int kPathOrder = 3;
constexpr int kPathTaps = 3;

// Whether the record's blocks have the shape the loop is written for: a
// filter of the fixed order and a line of three taps with a history.
inline bool one_loop_fits(const TxModel &tx) {
    const PeakingFilter &f = tx.tx_filter;
    const TxFFE &ffe = tx.ffe;
    return f.nsettings > 0 && f.ncoef == kPathOrder + 1 && ffe.ntaps == kPathTaps &&
           ffe.nhist == kPathTaps * ffe.sps && ffe.sps > 0;
}

// The samples in place. A sample that is not finite is replaced by the last
// input before it (`held` from the previous block, 0 before any) and
// counted in `replaced`, as ami::hold_nonfinite does; the test rides along
// in the loop, so that the block is read from memory once. Tap k reads the filtered sample k *
// spacing back, position (p - k * spacing) mod nhist of the line's history; between wraps the three
// positions step by one, so the block goes in runs in which each is a pointer stepping by one.
inline void run_one_loop(const TxModel &tx, double *w, long n, double &held, long long &replaced) {
    const PeakingFilter &f = tx.tx_filter;
    const int s = tx.filter_setting >= 0 && tx.filter_setting < f.nsettings ? tx.filter_setting : 0;
    constexpr int N = kPathOrder;
    double b[N + 1], fb[N + 1], xh[N + 1], yh[N + 1];
    for (int k = 0; k <= N; ++k) {
        b[k] = f.num[s][k];
        xh[k] = f.peak_in[k];
        yh[k] = f.peak_out[k];
    }
    for (int k = 0; k < N; ++k)
        fb[k] = f.fbk[s][k];
    fb[N] = 0.0;
    const TxFFE &ffe = tx.ffe;
    const int nhist = ffe.nhist, spacing = ffe.sps;
    const double t0 = ffe.taps[0], t1 = ffe.taps[1], t2 = ffe.taps[2];
    double *hist = ffe.hist;
    int p = *ffe.pos;
    double last = held;
    long long count = 0;
    for (long i = 0; i < n;) {
        const int p1 = p - spacing < 0 ? p - spacing + nhist : p - spacing;
        const int p2 = p - 2 * spacing < 0 ? p - 2 * spacing + nhist : p - 2 * spacing;
        const int top = p > p1 ? (p > p2 ? p : p2) : (p1 > p2 ? p1 : p2);
        const long run = n - i < nhist - top ? n - i : nhist - top;
        double *h0 = hist + p;
        const double *h1 = hist + p1, *h2 = hist + p2;
        double *out = w + i;
        for (long j = 0; j < run; ++j) {
            double x = out[j];
            if (__builtin_expect(!(std::fabs(x) <= DBL_MAX), 0)) {
                x = last;
                ++count;
            }
            last = x;
            const double y = ami::filter_step(x, std::integral_constant<int, N>{}, b, fb, xh, yh);
            h0[j] = y;
            double acc = 0.0;
            acc = acc + t0 * y;
            acc = acc + t1 * h1[j];
            acc = acc + t2 * h2[j];
            out[j] = acc;
        }
        i += run;
        p = p + static_cast<int>(run) == nhist ? 0 : p + static_cast<int>(run);
    }
    held = last;
    replaced += count;
    *ffe.pos = p;
    for (int k = 0; k <= N; ++k) {
        f.peak_in[k] = xh[k];
        f.peak_out[k] = yh[k];
    }
}

} // namespace pyx_tx

#endif
