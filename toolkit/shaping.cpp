// Impulse-shaping blocks: two running-sum filters (Slope, Sawtooth) and
// three recursive filters with one repeated real pole (RiseFall, Rayleigh,
// Triangle).
#include <cmath>
#include <cstdlib>

#include "../common/ami_limits.h"
#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

namespace {

// Ring length m and coefficients shared by Slope and Sawtooth. Returns false
// for a ramp the blocks cannot represent (not positive, NaN, infinite or too
// long in samples); such a record gets nbuf 0 and passes samples through.
bool ramp_length(double ramp_time, double dt, int *m) {
    const double r = ramp_time / dt;
    if (!(ramp_time > 0) || !(r > 0) || !(r <= ami::kMaxBlockSamples))
        return false;
    *m = r <= 1 ? 1 : static_cast<int>(std::ceil(r));
    return true;
}

// On a failed allocation the ring is released and the record gets nbuf 0,
// so it passes samples through.
template <typename Ring> void allocate_ring(Ring &s) {
    s.pos = ami::cell(0);
    s.buf = ami::zeros<double>(s.nbuf);
    s.acc = ami::zeros<double>(1);
    if (!ami::all_allocated(s.pos, s.buf, s.acc)) {
        std::free(s.pos);
        std::free(s.buf);
        std::free(s.acc);
        s = Ring{};
    }
}

// The recursive blocks' two histories; on a failed allocation both are
// released and left null, and the record passes samples through.
template <typename Recursive> void allocate_histories(Recursive &r, int nx, int ny) {
    r.xh = ami::zeros<double>(nx);
    r.yh = ami::zeros<double>(ny);
    if (!ami::all_allocated(r.xh, r.yh)) {
        std::free(r.xh);
        std::free(r.yh);
        r.xh = r.yh = nullptr;
    }
}

template <typename Ring> void clear_ring(Ring &s) {
    *s.pos = 0;
    *s.acc = 0.0;
    for (int k = 0; k < s.nbuf; ++k)
        s.buf[k] = 0.0;
}

// The running sum shared by Slope and Sawtooth: the slot after pos holds the
// input m samples old, the next one the input m - 1 samples old. output()
// turns the running sum and the oldest input into the output sample.
template <typename Ring, typename Output>
void apply_ring(const double *in, int n, Ring &s, int reset, double *out, Output output) {
    if (s.nbuf <= 0) {
        ami::pass_through(in, n, out);
        return;
    }
    int p = *s.pos;
    double acc = *s.acc;
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        s.buf[p] = x;
        const double oldest = s.buf[(p + 1) % s.nbuf];
        acc = acc + s.c_new * x + s.c_tail * s.buf[(p + 2) % s.nbuf] + s.c_old * oldest;
        out[i] = output(s, acc, oldest);
        p = (p + 1) % s.nbuf;
    }
    *s.pos = p;
    *s.acc = acc;
    if (reset)
        clear_ring(s);
}

template <int N> void shift_in(double *hist, double v) {
    static_assert(N > 0);
    for (int k = N - 1; k >= 1; --k)
        hist[k] = hist[k - 1];
    hist[0] = v;
}

} // namespace

extern "C" {

AMI_EXPORT Slope SetupSlope(double ramp_time, double dt) noexcept {
    Slope s{};
    int m = 0;
    if (ramp_length(ramp_time, dt, &m)) {
        s.nbuf = m + 1;
        s.c_new = dt / ramp_time;
        s.c_tail = 1 - m * dt / ramp_time;
        s.c_old = (m - 1) * dt / ramp_time - 1;
    }
    allocate_ring(s);
    return s;
}

AMI_EXPORT void ApplySlope(const double *in, int n, Slope s, int reset, double *out) noexcept {
    apply_ring(in, n, s, reset, out, [](const Slope &, double acc, double) { return acc; });
}

AMI_EXPORT void DeleteSlope(Slope s) noexcept {
    std::free(s.pos);
    std::free(s.buf);
    std::free(s.acc);
}

AMI_EXPORT Sawtooth SetSawtooth(double dt, double amp, double ramp_time) noexcept {
    Sawtooth s{};
    int m = 0;
    if (ramp_length(ramp_time, dt, &m)) {
        s.nbuf = m + 1;
        s.c_new = amp * dt / ramp_time;
        s.c_tail = (1 - m * dt / ramp_time) * amp;
        s.c_old = ((m - 1) * dt / ramp_time - 1) * amp;
        s.c_drop = -amp;
    }
    allocate_ring(s);
    return s;
}

AMI_EXPORT void ApplySawtooth(const double *in, int n, Sawtooth s, int reset,
                              double *out) noexcept {
    // The drop term reaches the output only, not the running sum.
    apply_ring(in, n, s, reset, out, [](const Sawtooth &r, double acc, double oldest) {
        return acc + r.c_drop * oldest;
    });
}

AMI_EXPORT void DeleteSawtooth(Sawtooth s) noexcept {
    std::free(s.pos);
    std::free(s.buf);
    std::free(s.acc);
}

AMI_EXPORT RiseFall SetRiseFall(double dt, double rise) noexcept {
    RiseFall r{};
    const double q = std::exp(-dt / rise);
    const double p = q * q;
    const double g = (1 - q) * (1 - q);
    r.b0 = g;
    r.b1 = 2 * g * q;
    r.b2 = g * p;
    r.a1 = 2 * p;
    r.a2 = -(p * p);
    allocate_histories(r, 3, 2);
    return r;
}

AMI_EXPORT void ApplyRiseFall(const double *in, int n, RiseFall r, int reset,
                              double *out) noexcept {
    if (r.xh == nullptr) {
        ami::pass_through(in, n, out);
        return;
    }
    for (int i = 0; i < n; ++i) {
        shift_in<3>(r.xh, in[i]);
        const double y =
            r.b0 * r.xh[0] + r.b1 * r.xh[1] + r.b2 * r.xh[2] + r.a1 * r.yh[0] + r.a2 * r.yh[1];
        shift_in<2>(r.yh, y);
        out[i] = y;
    }
    if (reset) {
        r.xh[0] = r.xh[1] = r.xh[2] = 0.0;
        r.yh[0] = r.yh[1] = 0.0;
    }
}

AMI_EXPORT void DeleteRiseFall(RiseFall r) noexcept {
    std::free(r.xh);
    std::free(r.yh);
}

// The pulse's time constant as a fraction of its span, and e written to six
// figures: t e^{1 - t} peaks at 1, so the factor scales the pulse's peak to
// about amp. Both are used exactly as written.
constexpr double kRayleighSpanFraction = 0.431;
constexpr double kRayleighPeakScale = 2.71828;

AMI_EXPORT Rayleigh SetRayleigh(double dt, double amp, double span) noexcept {
    Rayleigh r{};
    const double k = dt / (kRayleighSpanFraction * span);
    const double q = std::exp(-k / 2);
    const double p = q * q;
    const double G = 0.5 * kRayleighPeakScale * amp * (1 - q);
    const double q2 = q * q, q3 = q2 * q, q4 = q3 * q;
    r.b0 = G * q;
    r.b1 = G * (q2 - q - q3);
    r.b2 = G * (q3 - q2 - q4);
    r.b3 = G * q4;
    r.a1 = 3 * p;
    r.a2 = -3 * (p * p);
    r.a3 = p * p * p;
    allocate_histories(r, 4, 3);
    return r;
}

AMI_EXPORT void ApplyRayleigh(const double *in, int n, Rayleigh r, int reset,
                              double *out) noexcept {
    if (r.xh == nullptr) {
        ami::pass_through(in, n, out);
        return;
    }
    for (int i = 0; i < n; ++i) {
        shift_in<4>(r.xh, in[i]);
        const double y = r.b0 * r.xh[0] + r.b1 * r.xh[1] + r.b2 * r.xh[2] + r.b3 * r.xh[3] +
                         r.a1 * r.yh[0] + r.a2 * r.yh[1] + r.a3 * r.yh[2];
        shift_in<3>(r.yh, y);
        out[i] = y;
    }
    if (reset) {
        for (int k = 0; k < 4; ++k)
            r.xh[k] = 0.0;
        for (int k = 0; k < 3; ++k)
            r.yh[k] = 0.0;
    }
}

AMI_EXPORT void DeleteRayleigh(Rayleigh r) noexcept {
    std::free(r.xh);
    std::free(r.yh);
}

AMI_EXPORT Triangle SetTriangle(double dt, double amp, double span) noexcept {
    Triangle t{};
    const double k = dt / span;
    const double q = std::exp(-k / 2);
    const double p = std::exp(-k);
    t.b0 = amp * q;
    t.b1 = -amp * q;
    t.a1 = p;
    allocate_histories(t, 2, 1);
    return t;
}

AMI_EXPORT void ApplyTriangle(const double *in, int n, Triangle t, int reset,
                              double *out) noexcept {
    if (t.xh == nullptr) {
        ami::pass_through(in, n, out);
        return;
    }
    for (int i = 0; i < n; ++i) {
        shift_in<2>(t.xh, in[i]);
        const double y = t.b0 * t.xh[0] + t.b1 * t.xh[1] + t.a1 * t.yh[0];
        t.yh[0] = y;
        out[i] = y;
    }
    if (reset) {
        t.xh[0] = t.xh[1] = 0.0;
        t.yh[0] = 0.0;
    }
}

AMI_EXPORT void DeleteTriangle(Triangle t) noexcept {
    std::free(t.xh);
    std::free(t.yh);
}

} // extern "C"
