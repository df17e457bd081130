// The transmit feed-forward equalizer: a tapped delay line with taps a whole
// number of samples apart.
#include <climits>
#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

using ami::copy_or_fill;

namespace {

// The line over a block from write position p; returns the position after
// it. Tap k reads the input k * spacing samples back, position
// (p - k * spacing) mod nhist. Between wraps all positions move on by one
// per sample, so the block goes in runs (at most `spacing` samples long)
// in which each tap is an index stepping by one. Taps is the tap count
// where it is fixed (the loop over taps unrolls), 0 for any.
template <int Taps>
int ffe_block(const double *in, int count, const TxFFE &ffe, int p, double *out) {
    const int ntaps = Taps > 0 ? Taps : ffe.ntaps;
    const int nhist = ffe.nhist, spacing = ffe.sps;
    double *hist = ffe.hist;
    double fixed_taps[Taps > 0 ? Taps : 1];
    const double *taps = ffe.taps;
    if constexpr (Taps > 0) {
        for (int k = 0; k < Taps; ++k)
            fixed_taps[k] = ffe.taps[k];
        taps = fixed_taps;
    }
    for (int i = 0; i < count;) {
        int last = p; // the highest tap position bounds the run
        for (int k = 1; k < ntaps; ++k) {
            const int at = p - k * spacing;
            last = at < 0 && at + nhist > last ? at + nhist : last;
        }
        const int run = count - i < nhist - last ? count - i : nhist - last;
        for (int j = 0; j < run; ++j) {
            const double x = in[i + j];
            hist[p + j] = x;
            double acc = 0.0;
            acc = acc + taps[0] * x;
            for (int k = 1; k < ntaps; ++k) {
                const int at = p - k * spacing;
                acc = acc + taps[k] * hist[(at < 0 ? at + nhist : at) + j];
            }
            out[i + j] = acc;
        }
        i += run;
        p = p + run == nhist ? 0 : p + run;
    }
    return p;
}

// Lines whose taps reach at most this far back move whole stretches
// instead: the samples the taps need from before the block are set aside,
// the line takes the block's last inputs, and the outputs go from the last
// down to the first, so that each reads only inputs not yet overwritten
// (in may be out). Two samples at a time, one SSE2 lane each, where all taps
// lie in the block.
constexpr int kMovedPast = 1024;

template <int Taps>
int ffe_by_moves(const double *in, int count, const TxFFE &ffe, int p, double *out) {
    const int nhist = ffe.nhist, spacing = ffe.sps, reach = (Taps - 1) * spacing;
    double taps[Taps];
    for (int k = 0; k < Taps; ++k)
        taps[k] = ffe.taps[k];
    // past[m + reach] is the input m samples before the block (m < 0), at
    // position p + m of the circular history.
    double past[kMovedPast + 1];
    for (int m = -reach, at = p - reach < 0 ? p - reach + nhist : p - reach; m < 0; ++m) {
        past[m + reach] = ffe.hist[at];
        at = at + 1 == nhist ? 0 : at + 1;
    }
    // Input j goes to position p + j; the last nhist of them remain.
    const int first_kept = count > nhist ? count - nhist : 0;
    for (int j = first_kept,
             at = static_cast<int>((p + static_cast<long long>(first_kept)) % nhist);
         j < count; ++j) {
        ffe.hist[at] = in[j];
        at = at + 1 == nhist ? 0 : at + 1;
    }
    int q = count - 2;
    for (; q >= reach; q -= 2) {
        const __m128d x = _mm_loadu_pd(in + q);
        __m128d acc = _mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(_mm_set1_pd(taps[0]), x));
        for (int k = 1; k < Taps; ++k)
            acc = _mm_add_pd(acc,
                             _mm_mul_pd(_mm_set1_pd(taps[k]), _mm_loadu_pd(in + q - k * spacing)));
        _mm_storeu_pd(out + q, acc);
    }
    for (int j = q + 1; j >= 0; --j) {
        double acc = 0.0;
        for (int k = 0; k < Taps; ++k) {
            const int m = j - k * spacing;
            acc = acc + taps[k] * (m < 0 ? past[m + reach] : in[m]);
        }
        out[j] = acc;
    }
    return static_cast<int>((p + static_cast<long long>(count)) % nhist);
}

// Moving stretches pays from a block of a whole history on; shorter blocks
// (a sample per call), lines reaching further back and tap counts without
// a fixed form step the ring.
template <int Taps>
int ffe_line(const double *in, int count, const TxFFE &ffe, int p, double *out) {
    if constexpr (Taps > 0) {
        if (ffe.nhist - ffe.sps <= kMovedPast && count >= ffe.nhist)
            return ffe_by_moves<Taps>(in, count, ffe, p, out);
    }
    return ffe_block<Taps>(in, count, ffe, p, out);
}

} // namespace

extern "C" {

AMI_EXPORT TxFFE SetupTxFFE(int tap_spacing, int ntaps, int tag, const double *taps) noexcept {
    TxFFE ffe{};
    ffe.sps = tap_spacing;
    ffe.ntaps = ntaps > 0 ? ntaps : 0;
    ffe.tag = tag;
    ffe.taps = copy_or_fill(taps, ffe.ntaps, 0.0);
#if AMI_LP64
    ffe.max_gain = copy_or_fill(nullptr, ffe.ntaps, 1.0);
    ffe.min_gain = copy_or_fill(nullptr, ffe.ntaps, -1.0);
    ffe.gain_step = copy_or_fill(nullptr, ffe.ntaps, 1e-6);
#endif
    // No spacing or no taps (or a history too long for an int) leaves the
    // line without history: such a record passes samples through.
    const long long nhist = static_cast<long long>(tap_spacing) * ffe.ntaps;
    ffe.nhist = tap_spacing > 0 && nhist <= INT_MAX / 2 ? static_cast<int>(nhist) : 0;
    ffe.pos = ami::cell(0);
    ffe.hist = ami::zeros<double>(ffe.nhist);
#if AMI_LP64
    const bool ok =
        ami::all_allocated(ffe.taps, ffe.max_gain, ffe.min_gain, ffe.gain_step, ffe.pos, ffe.hist);
#else
    const bool ok = ami::all_allocated(ffe.taps, ffe.pos, ffe.hist);
#endif
    if (!ok) {
        DeleteTxFFE(ffe);
        return TxFFE{};
    }
    return ffe;
}

AMI_EXPORT void ApplyTxFFE(const double *in, int count, TxFFE ffe, int reset,
                           double *out) noexcept {
    if (ffe.nhist <= 0) {
        ami::pass_through(in, count, out);
        return;
    }
    const int p = *ffe.pos;
    switch (ffe.ntaps) {
    case 3:
        *ffe.pos = ffe_line<3>(in, count, ffe, p, out);
        break;
    case 2:
        *ffe.pos = ffe_line<2>(in, count, ffe, p, out);
        break;
    case 1:
        *ffe.pos = ffe_line<1>(in, count, ffe, p, out);
        break;
    default:
        *ffe.pos = ffe_line<0>(in, count, ffe, p, out);
        break;
    }
    if (reset) {
        *ffe.pos = 0;
        for (int k = 0; k < ffe.nhist; ++k)
            ffe.hist[k] = 0.0;
    }
}

#if AMI_LP64
AMI_EXPORT void AdvancedTxFFE(const double *max_gain, const double *min_gain,
                              const double *gain_step, char *msg, int msg_len, TxFFE ffe) noexcept {
    for (int i = 0; i < ffe.ntaps; ++i) {
        const double gmax = max_gain[i];
        const double gmin = min_gain[i];
        const double q = gain_step[i];
        if (!(gmax > gmin && q > 0 && gmax - gmin > q)) {
            WarnPrt(msg, msg_len,
                    "Invalid combination of max gain, min gain, and gain step in Tx FFE.\n");
            continue;
        }
        ffe.max_gain[i] = gmax;
        ffe.min_gain[i] = gmin;
        ffe.gain_step[i] = q;
        double t = ffe.taps[i];
        if (t > gmax)
            t = gmax;
        if (t < gmin)
            t = gmin;
        ffe.taps[i] = q * std::floor((t + 0.5 * q) / q);
    }
}
#endif

AMI_EXPORT void DeleteTxFFE(TxFFE ffe) noexcept {
    std::free(ffe.taps);
#if AMI_LP64
    std::free(ffe.max_gain);
    std::free(ffe.min_gain);
    std::free(ffe.gain_step);
#endif
    std::free(ffe.pos);
    std::free(ffe.hist);
}

} // extern "C"
