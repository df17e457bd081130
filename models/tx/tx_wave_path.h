// The transmitter's waveform path in one loop: the output filter's recursion
// and then the three-tap FFE on each filtered sample, with the filter's
// histories in locals for the block. The arithmetic and its order are those
// of ApplyPeakingFilter followed by ApplyTxFFE; one pass keeps the FFE's
// multiplies in the shadow of the recursion's dependency chain, and the
// samples are loaded and stored once instead of twice.
#ifndef PYX_TESSARON_TX_WAVE_PATH_H
#define PYX_TESSARON_TX_WAVE_PATH_H

#include <cstdint>
#include <cstring>

#include "Pyx_Tessaron_Tx.h"

namespace pyx_tx {

constexpr int kPathOrder = 3;
constexpr int kPathTaps = 3;

// What the loop reads on every block, gathered by AMI_Init into one place
// of the record: the selected setting's coefficients, the taps and where the
// histories live. A block in blocks of a bit is only a few dozen samples, so
// following the blocks' pointers and checking their shape on every call
// costs a visible share of it.
struct WavePath {
    double b[kPathOrder + 1];   // feed-forward b_0..b_3
    double f[kPathOrder];       // feedback f_1..f_3
    double t[kPathTaps];        // the FFE's taps
    double *peak_in, *peak_out; // the filter's histories, kPathOrder + 1 each
    double *hist;               // the FFE's line, nhist filtered samples
    int *pos;                   // its write position
    int nhist, spacing;
    bool fits; // false: the blocks take their own path
};

// The path of the record's blocks when they have the shape the loop is
// written for: a filter of the fixed order and a line of three taps with a
// history.
inline WavePath gather_path(const TxModel &tx) {
    WavePath path{};
    const PeakingFilter &f = tx.tx_filter;
    const TxFFE &ffe = tx.ffe;
    path.fits = f.nsettings > 0 && f.ncoef == kPathOrder + 1 && ffe.ntaps == kPathTaps &&
                ffe.nhist == kPathTaps * ffe.sps && ffe.sps > 0;
    if (!path.fits)
        return path;
    const int s = tx.filter_setting >= 0 && tx.filter_setting < f.nsettings ? tx.filter_setting : 0;
    for (int k = 0; k <= kPathOrder; ++k)
        path.b[k] = f.num[s][k];
    for (int k = 0; k < kPathOrder; ++k)
        path.f[k] = f.fbk[s][k];
    for (int k = 0; k < kPathTaps; ++k)
        path.t[k] = ffe.taps[k];
    path.peak_in = f.peak_in;
    path.peak_out = f.peak_out;
    path.hist = ffe.hist;
    path.pos = ffe.pos;
    path.nhist = ffe.nhist;
    path.spacing = ffe.sps;
    return path;
}

// Whether x is finite, from its bits: an exponent of all ones is an
// infinity or a NaN. The test runs on the integer side, where it needs
// neither a copy of x nor two constants in the floating-point registers
// that the loop is short of.
inline bool finite_bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u << 1) < 0xffe0000000000000ULL;
}

// The samples in place. A sample that is not finite is replaced by the last
// input before it (`held` from the previous block, 0 before any) and
// counted in `replaced`, as ami::hold_nonfinite does; the test rides along
// in the loop, so that the block is read from memory once. Tap k reads the
// filtered sample k * spacing back, position (p - k * spacing) mod nhist of
// the line's history; between wraps the three positions step by one, so the
// block goes in runs in which each is a pointer stepping by one. The
// recursion is ami::filter_step of order 3 written out on named locals:
// x_k is the input k+1 samples back, y_k the output k back. The oldest
// pair, x_3 and y_3, takes part in no sum; it is kept for the histories
// only, so it is taken once before the block's last sample instead of being
// carried through every one, which leaves the loop two registers.
inline void run_path(const WavePath &path, double *w, long n, double &held, long long &replaced) {
    const double b0 = path.b[0], b1 = path.b[1], b2 = path.b[2], b3 = path.b[3];
    const double f1 = path.f[0], f2 = path.f[1], f3 = path.f[2];
    const double t0 = path.t[0], t1 = path.t[1], t2 = path.t[2];
    double *const peak_in = path.peak_in, *const peak_out = path.peak_out;
    double x0 = peak_in[0], x1 = peak_in[1], x2 = peak_in[2];
    double y0 = peak_out[0], y1 = peak_out[1], y2 = peak_out[2];
    const int nhist = path.nhist, spacing = path.spacing;
    double *const hist = path.hist;
    int p = *path.pos;
    double last = held;
    long long count = 0;
    const auto step = [&](double *out, double *h0, const double *h1, const double *h2)
        __attribute__((always_inline)) {
        double x = *out;
        if (__builtin_expect(!finite_bits(x), 0)) {
            x = last;
            ++count;
        }
        last = x;
        const double y3 = y2;
        y2 = y1;
        y1 = y0;
        double y = b0 * x;
        y = (b3 * x2 + f3 * y3) + y;
        y = (b2 * x1 + f2 * y2) + y;
        x2 = x1;
        y = (b1 * x0 + f1 * y1) + y;
        x1 = x0;
        x0 = x;
        y0 = y;
        *h0 = y;
        double acc = 0.0;
        acc = acc + t0 * y;
        acc = acc + t1 * *h1;
        acc = acc + t2 * *h2;
        *out = acc;
    };
    const auto back = [&](int k) { return p - k < 0 ? p - k + nhist : p - k; };
    // All but the last sample.
    for (long i = 0; i < n - 1;) {
        const int p1 = back(spacing), p2 = back(2 * spacing);
        const int top = p > p1 ? (p > p2 ? p : p2) : (p1 > p2 ? p1 : p2);
        const long run = n - 1 - i < nhist - top ? n - 1 - i : nhist - top;
        double *h0 = hist + p;
        const double *h1 = hist + p1, *h2 = hist + p2;
        double *out = w + i;
        for (long j = 0; j < run; ++j)
            step(out + j, h0 + j, h1 + j, h2 + j);
        i += run;
        p = p + static_cast<int>(run) == nhist ? 0 : p + static_cast<int>(run);
    }
    const double x3 = x2, y3 = y2;
    step(w + n - 1, hist + p, hist + back(spacing), hist + back(2 * spacing));
    p = p + 1 == nhist ? 0 : p + 1;
    held = last;
    replaced += count;
    *path.pos = p;
    peak_in[0] = x0;
    peak_in[1] = x1;
    peak_in[2] = x2;
    peak_in[3] = x3;
    peak_out[0] = y0;
    peak_out[1] = y1;
    peak_out[2] = y2;
    peak_out[3] = y3;
}

} // namespace pyx_tx

#endif
