// Many independent sums at once, one output per SIMD lane: each output's
// terms are added in the order the plain loop adds them, from 0.0, one
// multiply and one add per term (no fused multiply-add), so every lane
// rounds exactly as the scalar loop would. AVX2 where the processor has it,
// else SSE2; the results are the same either way.
#ifndef ORVANE_LANE_SUMS_H
#define ORVANE_LANE_SUMS_H

namespace ami {

// out[i] = (...((0.0 + w[0] x[i]) + w[1] x[i + stride]) + ...) +
//          w[terms - 1] x[i + (terms - 1) stride], for i in [0, count);
// with w null every weight is 1 and no multiply is made. Every x index must
// be readable; stride may be negative. out must not overlap x.
void lane_sums(const double *w, int terms, long stride, const double *x, long count, double *out);

// The fold of x onto one pattern period of L = bits spb samples: from 0.0,
// for k = 0 .. bits - 1 in turn, and within k for j ascending over [0, n),
// out[(j + k spb) mod L] = out[...] + w[k] x[j]. Each output's terms come in
// exactly that order, but x is read twice, not bits times. out must not
// overlap x. kSse2 keeps to SSE2 where AVX2 is present (for the tests,
// which check that both give the same bits).
enum class Lanes { kWidest, kSse2 };
void lane_fold(const double *w, int bits, int spb, const double *x, long n, double *out,
               Lanes lanes = Lanes::kWidest);

} // namespace ami

#endif
