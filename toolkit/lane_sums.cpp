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

__attribute__((target("avx2"))) long avx2_axpy(double a, const double *x, long count, double *y) {
    const __m256d av = _mm256_set1_pd(a);
    long i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(y + i, _mm256_add_pd(_mm256_loadu_pd(y + i),
                                              _mm256_mul_pd(av, _mm256_loadu_pd(x + i))));
    return i;
}

long sse2_axpy(double a, const double *x, long count, double *y) {
    const __m128d av = _mm_set1_pd(a);
    long i = 0;
    for (; i + 2 <= count; i += 2)
        _mm_storeu_pd(y + i, _mm_add_pd(_mm_loadu_pd(y + i), _mm_mul_pd(av, _mm_loadu_pd(x + i))));
    return i;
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

void lane_axpy(double a, const double *x, long count, double *y) {
    const long done = has_avx2() ? avx2_axpy(a, x, count, y) : sse2_axpy(a, x, count, y);
    for (long i = done; i < count; ++i)
        y[i] = y[i] + a * x[i];
}

} // namespace ami
