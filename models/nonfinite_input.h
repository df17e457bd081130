// Non-finite input samples, replaced before they reach a model's filters:
// one NaN or infinity in a recursion's history would make every later
// output NaN and drive the adapted codes to their limits.
#ifndef AMI_MODELS_NONFINITE_INPUT_H
#define AMI_MODELS_NONFINITE_INPUT_H

#include <emmintrin.h>

#include <cmath>
#include <cstddef>

namespace ami {

// True when all n samples are finite. x - x is 0 for a finite x and NaN for
// NaN and either infinity, so one unordered compare per pair finds both;
// four pairs per step, in independent chains, keep the test at a fraction
// of a cycle per sample.
inline bool all_finite(const double *v, size_t n) {
    __m128d bad0 = _mm_setzero_pd(), bad1 = _mm_setzero_pd();
    __m128d bad2 = _mm_setzero_pd(), bad3 = _mm_setzero_pd();
    const auto mark = [](__m128d bad, __m128d x) {
        const __m128d d = _mm_sub_pd(x, x);
        return _mm_or_pd(bad, _mm_cmpunord_pd(d, d));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        bad0 = mark(bad0, _mm_loadu_pd(v + i));
        bad1 = mark(bad1, _mm_loadu_pd(v + i + 2));
        bad2 = mark(bad2, _mm_loadu_pd(v + i + 4));
        bad3 = mark(bad3, _mm_loadu_pd(v + i + 6));
    }
    bool finite = _mm_movemask_pd(_mm_or_pd(_mm_or_pd(bad0, bad1), _mm_or_pd(bad2, bad3))) == 0;
    for (; i < n; ++i)
        finite = finite && std::isfinite(v[i]);
    return finite;
}

// A waveform's non-finite samples replaced, in place, by the last finite
// sample before them: the level a sampling front end would hold, which adds
// no transition the clock recovery could take for an edge. `held` is that
// sample as the previous call left it (0 before the first), and is left as
// this block's last. Returns the number replaced.
inline long long hold_nonfinite(double *v, size_t n, double &held) {
    if (n == 0)
        return 0;
    long long replaced = 0;
    if (!all_finite(v, n)) {
        double last = held;
        for (size_t i = 0; i < n; ++i) {
            if (std::isfinite(v[i])) {
                last = v[i];
            } else {
                v[i] = last;
                ++replaced;
            }
        }
    }
    held = v[n - 1];
    return replaced;
}

// An impulse response's non-finite samples replaced by 0, in place: a
// sample of a response is the energy at one instant, and 0 adds none where
// a neighbour's value could double a peak. Returns the number replaced and
// sets *first to the index of the first (n when none).
inline long long zero_nonfinite(double *v, size_t n, size_t *first) {
    *first = n;
    if (all_finite(v, n))
        return 0;
    long long replaced = 0;
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) {
            if (replaced == 0)
                *first = i;
            v[i] = 0.0;
            ++replaced;
        }
    return replaced;
}

} // namespace ami

#endif
