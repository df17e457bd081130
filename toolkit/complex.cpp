// Complex numbers, polynomials over double and Complex, and d2i rounding.
#include <cmath>
#include <cstdlib>

#include "../common/ami_assert.h"
#include "Orvane_AMI_Model.h"

#define AMI_UNIT UNIT_ORVANE_AMI_MODEL

namespace {

double mul(double a, double b) { return a * b; }
Complex add(Complex a, Complex b) { return Complex{a.re + b.re, a.im + b.im}; }
Complex mul(Complex a, Complex b) {
    return Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
double add(double a, double b) { return a + b; }

template <typename T> void poly_add(T *a, int na, const T *b, int nb) {
    for (int i = 0; i < na && i < nb; ++i)
        a[i] = add(a[i], b[i]);
}

// a = a*b truncated to na coefficients. Coefficient j sums a[i] * b[j - i]
// in ascending i, onto a zero start, as a scratch product filled in
// ascending i and k would; computed from the highest j down, every a[i] and
// b[k] it reads is still unchanged, so the product needs no scratch memory
// and b may alias a.
template <typename T> void poly_mult(T *a, int na, const T *b, int nb) {
    for (int j = na - 1; j >= 0; --j) {
        T acc{};
        for (int i = nb > 0 && j - nb + 1 > 0 ? j - nb + 1 : 0; nb > 0 && i <= j; ++i)
            acc = add(acc, mul(a[i], b[j - i]));
        a[j] = acc;
    }
}

} // namespace

extern "C" {

AMI_EXPORT Complex cmplx(double re, double im) noexcept { return Complex{re, im}; }
AMI_EXPORT Complex imadd(Complex a, Complex b) noexcept { return add(a, b); }
AMI_EXPORT Complex imsub(Complex a, Complex b) noexcept {
    return Complex{a.re - b.re, a.im - b.im};
}
AMI_EXPORT Complex improduct(Complex a, Complex b) noexcept { return mul(a, b); }

AMI_EXPORT Complex imdiv(Complex a, Complex b) noexcept {
    const double b_mag = b.re * b.re + b.im * b.im;
    AMI_ASSERT(b_mag);
    return Complex{(a.re * b.re + a.im * b.im) / b_mag, (a.im * b.re - a.re * b.im) / b_mag};
}

AMI_EXPORT Complex imexp(Complex a) noexcept {
    const double e = std::exp(a.re);
    return Complex{e * std::cos(a.im), e * std::sin(a.im)};
}

AMI_EXPORT double imabs(Complex a) noexcept { return std::sqrt(a.re * a.re + a.im * a.im); }

AMI_EXPORT Complex array2Cpx(const double *p) noexcept { return Complex{p[0], p[1]}; }

AMI_EXPORT void PolyAdd(double *a, int na, const double *b, int nb) noexcept {
    poly_add(a, na, b, nb);
}
AMI_EXPORT void CPolyAdd(Complex *a, int na, const Complex *b, int nb) noexcept {
    poly_add(a, na, b, nb);
}
AMI_EXPORT void PolyMult(double *a, int na, const double *b, int nb) noexcept {
    poly_mult(a, na, b, nb);
}
AMI_EXPORT void CPolyMult(Complex *a, int na, const Complex *b, int nb) noexcept {
    poly_mult(a, na, b, nb);
}

// The rounding is defined by a search: c doubles from 1 while it is below
// a / 2 (at most 30 times), then takes each lower bit that keeps it at most
// a, a = |x| + 0.5. For 1 <= a < 2^31 that leaves the largest integer of
// [2^n, 2^(n+1) - 1] not above a, with a in (2^n, 2^(n+1)]: floor(a),
// except at a = 2^(n+1), a power of two from 2 on, which gives a - 1; from
// 2^31 on (and at infinity) 2^31 - 1; a NaN keeps c = 1 with the sign -1.
// The same numbers without the search: the rhythm of a host's calls puts
// this in every block.
AMI_EXPORT int d2i(double x) noexcept {
    if (x >= -0.5 && x < 0.5)
        return 0;
    const double s = x > 0 ? 1.0 : -1.0;
    const double a = x * s + 0.5;
    if (!(a < 2147483648.0))
        return a != a ? -1 : static_cast<int>(s * 2147483647.0);
    long long c = static_cast<long long>(a); // a >= 1: the cast is the floor
    if (static_cast<double>(c) == a && c >= 2 && (c & (c - 1)) == 0)
        c -= 1;
    return static_cast<int>(s * static_cast<double>(c));
}

} // extern "C"
