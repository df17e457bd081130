// The peaking filter's difference equation over a block, with its
// coefficients and histories held in locals for the block: the arithmetic
// and its order are those of the equation, sum oldest term first; only the
// memory traffic differs. Shared by ApplyPeakingFilter and the receiver's
// per-sample loop.
#ifndef ORVANE_FILTER_RECURSION_H
#define ORVANE_FILTER_RECURSION_H

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace ami {

// The orders with a fixed-size, fully unrolled form; others take the loop.
constexpr int kUnrolledOrders = 12;

// One sample: y[n] = b0 x[n] + sum_{k=N..1} (b_k x[n-k] + f_k y[n-k]),
// with xh[k] the input k+1 samples back and yh[k] the output k samples
// back, both shifted on. Order is an int, or a std::integral_constant where
// the order is fixed, so that the loops unroll.
template <typename Order>
inline double filter_step(double x, Order N, const double *b, const double *f, double *xh,
                          double *yh) {
    for (int k = N; k >= 1; --k)
        yh[k] = yh[k - 1];
    double acc = b[0] * x;
    for (int k = N; k >= 1; --k) {
        acc = (b[k] * xh[k - 1] + f[k - 1] * yh[k]) + acc;
        xh[k] = xh[k - 1];
    }
    xh[0] = x;
    yh[0] = acc;
    return acc;
}

// The equation over a block, the histories x_hist and y_hist read at the
// start and written back at the end.
template <int N>
void filter_fixed(const double *in, int count, const double *b, const double *f, double *x_hist,
                  double *y_hist, double *out) {
    double bl[N + 1], fl[N + 1], xh[N + 1], yh[N + 1];
    for (int k = 0; k <= N; ++k) {
        bl[k] = b[k];
        xh[k] = x_hist[k];
        yh[k] = y_hist[k];
    }
    for (int k = 0; k < N; ++k)
        fl[k] = f[k];
    for (int i = 0; i < count; ++i)
        out[i] = filter_step(in[i], std::integral_constant<int, N>{}, bl, fl, xh, yh);
    for (int k = 0; k <= N; ++k) {
        x_hist[k] = xh[k];
        y_hist[k] = yh[k];
    }
}

// Any order, the histories in place.
inline void filter_any(const double *in, int count, int N, const double *b, const double *f,
                       double *x_hist, double *y_hist, double *out) {
    for (int i = 0; i < count; ++i)
        out[i] = filter_step(in[i], N, b, f, x_hist, y_hist);
}

using FilterRun = void (*)(const double *, int, const double *, const double *, double *, double *,
                           double *);

template <int... N> constexpr auto filter_table(std::integer_sequence<int, N...>) {
    return std::array<FilterRun, sizeof...(N)>{&filter_fixed<N + 1>...};
}

inline void run_filter(const double *in, int count, int N, const double *b, const double *f,
                       double *x_hist, double *y_hist, double *out) {
    static constexpr auto table = filter_table(std::make_integer_sequence<int, kUnrolledOrders>{});
    if (N >= 1 && N <= kUnrolledOrders)
        table[static_cast<size_t>(N - 1)](in, count, b, f, x_hist, y_hist, out);
    else
        filter_any(in, count, N, b, f, x_hist, y_hist, out);
}

} // namespace ami

#endif
