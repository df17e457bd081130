// Lane sums: the same terms in the same order per output, several outputs
// per instruction.
#include "lane_sums.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace ami {

namespace {

// Outputs per pass: enough independent chains to keep the adder busy.
constexpr int kSseChains = 8; // of 2 lanes
constexpr int kAvxChains = 8; // of 4 lanes

// The outputs from `from` on, one at a time.
void scalar_sums(const double *w, int terms, long stride, const double *x, long from, long count,
                 double *out) {
    for (long i = from; i < count; ++i) {
        double sum = 0.0;
        for (int k = 0; k < terms; ++k) {
            const double v = x[i + k * stride];
            sum += w != nullptr ? w[k] * v : v;
        }
        out[i] = sum;
    }
}

template <bool Weighted>
long sse2_sums(const double *w, int terms, long stride, const double *x, long count, double *out) {
    constexpr long kStep = 2 * kSseChains;
    long i = 0;
    for (; i + kStep <= count; i += kStep) {
        __m128d acc[kSseChains];
        for (int c = 0; c < kSseChains; ++c)
            acc[c] = _mm_setzero_pd();
        for (int k = 0; k < terms; ++k) {
            // Formed per term: a pointer stepped past the first term would
            // leave the array when stride is negative.
            const double *p = x + i + k * stride;
            if constexpr (Weighted) {
                const __m128d wk = _mm_set1_pd(w[k]);
                for (int c = 0; c < kSseChains; ++c)
                    acc[c] = _mm_add_pd(acc[c], _mm_mul_pd(wk, _mm_loadu_pd(p + 2 * c)));
            } else {
                for (int c = 0; c < kSseChains; ++c)
                    acc[c] = _mm_add_pd(acc[c], _mm_loadu_pd(p + 2 * c));
            }
        }
        for (int c = 0; c < kSseChains; ++c)
            _mm_storeu_pd(out + i + 2 * c, acc[c]);
    }
    return i;
}

template <bool Weighted>
__attribute__((target("avx2"))) long avx2_sums(const double *w, int terms, long stride,
                                               const double *x, long count, double *out) {
    constexpr long kStep = 4 * kAvxChains;
    long i = 0;
    for (; i + kStep <= count; i += kStep) {
        __m256d acc[kAvxChains];
        for (int c = 0; c < kAvxChains; ++c)
            acc[c] = _mm256_setzero_pd();
        for (int k = 0; k < terms; ++k) {
            // Formed per term: a pointer stepped past the first term would
            // leave the array when stride is negative.
            const double *p = x + i + k * stride;
            if constexpr (Weighted) {
                const __m256d wk = _mm256_broadcast_sd(w + k);
                for (int c = 0; c < kAvxChains; ++c)
                    acc[c] = _mm256_add_pd(acc[c], _mm256_mul_pd(wk, _mm256_loadu_pd(p + 4 * c)));
            } else {
                for (int c = 0; c < kAvxChains; ++c)
                    acc[c] = _mm256_add_pd(acc[c], _mm256_loadu_pd(p + 4 * c));
            }
        }
        for (int c = 0; c < kAvxChains; ++c)
            _mm256_storeu_pd(out + i + 4 * c, acc[c]);
    }
    return i;
}

// ---- the pattern fold ----------------------------------------------------
//
// With L = bits spb, block p holds the residues [p spb, (p + 1) spb) of every
// period of x. Output q spb + c takes its k-th weight's terms from residue
// c + ((q - k) mod bits) spb: from block q - k, wrapped. Visiting the blocks
// from bits - 1 down to 0 gives each output q its terms of blocks q .. 0
// (k = q - p) in order; a second visit from bits - 1 down to 1 those of
// blocks bits - 1 .. q + 1 (k = q - p + bits). Every output then has its
// terms in the plain loop's order, and a block, n / bits samples, is reused
// from cache by every output that needs it.

// Rows of residue r: the j = r + m L below n.
long rows_of(long r, long n, long period) { return r < n ? (n - r + period - 1) / period : 0; }

constexpr int kFoldOutputs = 6;    // outputs per tile, each its own chain
constexpr long kSegmentRows = 256; // rows of a lane group copied together

// One tile: `outputs` outputs spb apart (their weights consecutive), one
// lane group each, over `rows` rows of the block, L apart in x.
using FoldTile = void (*)(const double *w, int outputs, double *out, long out_step, const double *x,
                          long period, long rows);

void scalar_tile(const double *w, int outputs, double *out, long out_step, const double *x,
                 long period, long rows) {
    for (int t = 0; t < outputs; ++t) {
        double acc = out[t * out_step];
        for (long m = 0; m < rows; ++m)
            acc = acc + w[t] * x[m * period];
        out[t * out_step] = acc;
    }
}

// R outputs' chains over the rows, one lane group each.
template <int R>
void sse2_chains(const double *w, double *out, long out_step, const double *x, long period,
                 long rows) {
    __m128d acc[R], wt[R];
    for (int u = 0; u < R; ++u) {
        acc[u] = _mm_loadu_pd(out + u * out_step);
        wt[u] = _mm_set1_pd(w[u]);
    }
    for (long m = 0; m < rows; ++m) {
        const __m128d v = _mm_loadu_pd(x + m * period);
        for (int u = 0; u < R; ++u)
            acc[u] = _mm_add_pd(acc[u], _mm_mul_pd(wt[u], v));
    }
    for (int u = 0; u < R; ++u)
        _mm_storeu_pd(out + u * out_step, acc[u]);
}

template <int R>
__attribute__((target("avx2"))) void avx2_chains(const double *w, double *out, long out_step,
                                                 const double *x, long period, long rows) {
    __m256d acc[R], wt[R];
    for (int u = 0; u < R; ++u) {
        acc[u] = _mm256_loadu_pd(out + u * out_step);
        wt[u] = _mm256_broadcast_sd(w + u);
    }
    for (long m = 0; m < rows; ++m) {
        const __m256d v = _mm256_loadu_pd(x + m * period);
        for (int u = 0; u < R; ++u)
            acc[u] = _mm256_add_pd(acc[u], _mm256_mul_pd(wt[u], v));
    }
    for (int u = 0; u < R; ++u)
        _mm256_storeu_pd(out + u * out_step, acc[u]);
}

using Chains = void (*)(const double *, double *, long, const double *, long, long);

// The outputs kFoldOutputs at a time, the rest together: every chain
// waits on its own adds only.
template <Chains (*Pick)(int)>
void tile_outputs(const double *w, int outputs, double *out, long out_step, const double *x,
                  long period, long rows) {
    int t = 0;
    for (; t + kFoldOutputs <= outputs; t += kFoldOutputs)
        Pick(kFoldOutputs)(w + t, out + t * out_step, out_step, x, period, rows);
    if (t < outputs)
        Pick(outputs - t)(w + t, out + t * out_step, out_step, x, period, rows);
}

Chains sse2_pick(int r) {
    static constexpr Chains kChains[kFoldOutputs] = {&sse2_chains<1>, &sse2_chains<2>,
                                                     &sse2_chains<3>, &sse2_chains<4>,
                                                     &sse2_chains<5>, &sse2_chains<6>};
    return kChains[r - 1];
}

Chains avx2_pick(int r) {
    static constexpr Chains kChains[kFoldOutputs] = {&avx2_chains<1>, &avx2_chains<2>,
                                                     &avx2_chains<3>, &avx2_chains<4>,
                                                     &avx2_chains<5>, &avx2_chains<6>};
    return kChains[r - 1];
}

// One visit of block p: outputs [q0, q1), output q with weight k = q - p +
// shift. Lane groups of `width` where every lane has the same rows, the
// one row more of the first lanes and the lanes left over one by one.
void fold_visit(const double *w, int spb, const double *x, long n, double *out, long period, int p,
                int q0, int q1, int shift, int width, FoldTile tile) {
    if (q1 <= q0)
        return;
    const double *wq = w + (q0 - p + shift);
    double *out_q = out + static_cast<long>(q0) * spb;
    const int outputs = q1 - q0;
    int c = 0;
    for (; c + width <= spb; c += width) {
        const long r = static_cast<long>(p) * spb + c;
        const long rows = rows_of(r + width - 1, n, period);
        // The group's rows, L apart in x, side by side in a segment that
        // stays in the L1 cache while every output's chain reads it.
        double segment[kSegmentRows * 4];
        for (long m0 = 0; m0 < rows; m0 += kSegmentRows) {
            const long count = rows - m0 < kSegmentRows ? rows - m0 : kSegmentRows;
            for (long m = 0; m < count; ++m)
                for (int l = 0; l < width; ++l)
                    segment[m * width + l] = x[r + (m0 + m) * period + l];
            tile(wq, outputs, out_q + c, spb, segment, width, count);
        }
        for (int l = 0; l < width - 1; ++l)
            if (rows_of(r + l, n, period) > rows)
                scalar_tile(wq, outputs, out_q + c + l, spb, x + r + l + rows * period, period, 1);
    }
    for (; c < spb; ++c) {
        const long r = static_cast<long>(p) * spb + c;
        const long rows = rows_of(r, n, period);
        if (rows > 0)
            scalar_tile(wq, outputs, out_q + c, spb, x + r, period, rows);
    }
}

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

void lane_sums(const double *w, int terms, long stride, const double *x, long count, double *out) {
    long done = 0;
    if (has_avx2())
        done = w != nullptr ? avx2_sums<true>(w, terms, stride, x, count, out)
                            : avx2_sums<false>(w, terms, stride, x, count, out);
    else
        done = w != nullptr ? sse2_sums<true>(w, terms, stride, x, count, out)
                            : sse2_sums<false>(w, terms, stride, x, count, out);
    scalar_sums(w, terms, stride, x, done, count, out);
}

void lane_fold(const double *w, int bits, int spb, const double *x, long n, double *out,
               Lanes lanes) {
    const long period = static_cast<long>(bits) * spb;
    for (long i = 0; i < period; ++i)
        out[i] = 0.0;
    const bool avx2 = lanes == Lanes::kWidest && has_avx2();
    const int width = avx2 ? 4 : 2;
    const FoldTile tile = avx2 ? tile_outputs<avx2_pick> : tile_outputs<sse2_pick>;
    for (int p = bits - 1; p >= 0; --p)
        fold_visit(w, spb, x, n, out, period, p, p, bits, 0, width, tile);
    for (int p = bits - 1; p >= 1; --p)
        fold_visit(w, spb, x, n, out, period, p, 0, p, bits, width, tile);
}

} // namespace ami
