// Unit Orvane_AMI_Model: the signal-processing toolkit shared by both models.
// Plain records with their state behind pointers (copies share it) and free
// functions with C linkage. This header is the unit's whole public surface.
#ifndef ORVANE_AMI_MODEL_H
#define ORVANE_AMI_MODEL_H

#include "../common/ami_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// ===== Complex and polynomial arithmetic ===================================

typedef struct Complex {
    double re;
    double im;
} Complex;

AMI_EXPORT Complex cmplx(double re, double im) AMI_NOEXCEPT;
AMI_EXPORT Complex imadd(Complex a, Complex b) AMI_NOEXCEPT;
AMI_EXPORT Complex imsub(Complex a, Complex b) AMI_NOEXCEPT;
AMI_EXPORT Complex improduct(Complex a, Complex b) AMI_NOEXCEPT;
// a / b with the squared magnitude of b as divisor, unscaled. A zero divisor
// is a programming fault and stops the process.
AMI_EXPORT Complex imdiv(Complex a, Complex b) AMI_NOEXCEPT;
AMI_EXPORT Complex imexp(Complex a) AMI_NOEXCEPT;
AMI_EXPORT double imabs(Complex a) AMI_NOEXCEPT;
// {p[0], p[1]}: a double array read pairwise is a Complex array.
AMI_EXPORT Complex array2Cpx(const double* p) AMI_NOEXCEPT;

// Polynomials are coefficient arrays, lowest power first, of fixed capacity.
// Sums add the first min(na, nb) coefficients of b into a. Products replace a
// by a*b truncated to na coefficients (b may be a itself); nb <= 0 zeroes a.
// na <= 0 changes nothing.
AMI_EXPORT void PolyAdd(double* a, int na, const double* b, int nb) AMI_NOEXCEPT;
AMI_EXPORT void CPolyAdd(Complex* a, int na, const Complex* b, int nb) AMI_NOEXCEPT;
AMI_EXPORT void PolyMult(double* a, int na, const double* b, int nb) AMI_NOEXCEPT;
AMI_EXPORT void CPolyMult(Complex* a, int na, const Complex* b, int nb) AMI_NOEXCEPT;

// Nearest integer, ties away from zero, built by doubling and refinement:
// |x| + 0.5 exactly a power of two 2^k (k >= 1) gives 2^k - 1; the magnitude
// never exceeds 2147483647; NaN gives -1.
AMI_EXPORT int d2i(double x) AMI_NOEXCEPT;

// ===== Control modes and messages ==========================================

typedef enum ControlMode { Off = 0, Fixed = 1, Auto = 2, Adapt = 3 } ControlMode;

// Message buffers: the caller owns 257 zeroed bytes and passes size 256. A
// writer appends one whole message or nothing, so the text stays below size.
// WarnPrt prefixes "**Warning** ", ErrPrt "**Error** ".
AMI_EXPORT void WarnPrt(char* msg, int msg_len, const char* text) AMI_NOEXCEPT;
AMI_EXPORT void ErrPrt(char* msg, int msg_len, const char* text) AMI_NOEXCEPT;

// "off"/"Off", "fixed"/"Fixed", "auto"/"Auto"/"on"/"On", "adapt"/"Adapt";
// anything else gives Off and an error message in msg.
AMI_EXPORT ControlMode GetControlMode(const char* keyword, char* msg, int msg_len) AMI_NOEXCEPT;
// "off"/"Off" give 0, "on"/"On" give 1; anything else gives 0 and a message.
AMI_EXPORT int GetOptMode(const char* keyword, char* msg, int msg_len) AMI_NOEXCEPT;

// Items are maximal runs of characters other than TAB, LF, CR, SPACE, the
// double quote and the comma.
AMI_EXPORT int stringArraySize(const char* text) AMI_NOEXCEPT;
// The numbers that begin items, in order (at most 512; 64 in the i386
// builds), as a new heap array the caller frees; *count receives the length.
AMI_EXPORT double* string2DoubleArray(const char* text, int* count) AMI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
