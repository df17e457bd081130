// Small pieces shared by the toolkit's blocks: their heap state and the
// index arithmetic they have in common.
#ifndef ORVANE_BLOCK_HELPERS_H
#define ORVANE_BLOCK_HELPERS_H

#include <cmath>
#include <cstdlib>

namespace ami {

// A zeroed heap array of n elements (at least one slot, so that a record's
// pointers are never null and its delete can free them alike).
template <typename T> T *zeros(int n) {
    return static_cast<T *>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
}

// One heap cell holding value.
template <typename T> T *cell(T value) {
    T *p = zeros<T>(1);
    if (p != nullptr)
        *p = value;
    return p;
}

// n doubles copied from `from`, or all `fill` when from is null.
inline double *copy_or_fill(const double *from, int n, double fill) {
    double *out = zeros<double>(n);
    for (int i = 0; i < n && out != nullptr; ++i)
        out[i] = from != nullptr ? from[i] : fill;
    return out;
}

// The output of a block that has nothing to hold (no history, or a set-up
// whose allocation failed): the input unchanged. in and out may be the same.
inline void pass_through(const double *in, int n, double *out) {
    if (in == out)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = in[i];
}

// True when none of the pointers is null: a set-up checks its allocations
// with this before it hands out a record.
template <typename... P> bool all_allocated(const P *...pointers) {
    return ((pointers != nullptr) && ...);
}

// Runs work, which may allocate; when memory runs out, the n samples of out
// become zeros, so no exception leaves an exported function.
template <typename Work> void zeros_on_failure(double *out, int n, Work work) noexcept {
    try {
        work();
    } catch (...) {
        for (int i = 0; i < n; ++i)
            out[i] = 0.0;
    }
}

// Mathematical modulo: the result lies in [0, m).
inline int wrap(long long v, int m) {
    const long long r = v % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

// The first index of the largest magnitude (a later sample wins only when
// strictly larger); 0 when every sample is zero or n < 1.
inline int first_largest_magnitude(const double *v, int n) {
    int peak = 0;
    for (int i = 1; i < n; ++i)
        if (std::fabs(v[i]) > std::fabs(v[peak]))
            peak = i;
    return peak;
}

} // namespace ami

#endif
