// Flush-to-zero and denormals-are-zero for the duration of one AMI call.
// A response that ends in exact zeros drives the recursive filters' tails
// to subnormal numbers, which the processor handles many times more slowly;
// flushing them changes only values below 2.2e-308, and identically on both
// architectures (both compute in SSE2). The host's floating-point control
// state is restored on every return.
#ifndef AMI_MODELS_FLOAT_MODE_H
#define AMI_MODELS_FLOAT_MODE_H

#include <xmmintrin.h>

namespace ami {

class FlushDenormals {
  public:
    FlushDenormals() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals &) = delete;
    FlushDenormals &operator=(const FlushDenormals &) = delete;

  private:
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR bit 15
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR bit 6
    unsigned saved_;
};

} // namespace ami

#endif
