// Every stateful block gives the same output for one call of N samples as
// for calls of k and N - k samples, in place or not, and writes nothing past
// the count.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "common/ami_limits.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// A fresh block: apply(in, n, out) without reset, and its release.
struct Block {
    // Type-erased so that blocks with different records and argument lists can go through one
    // test. State carries over between calls, and in and out may be the same array.
    std::function<void(const double *, int, double *)> apply;
    // Call once, after the last apply.
    std::function<void()> release;
};

struct BlockCase {
    const char *label;
    // Builds a new block on each call. The whole, split and in-place runs must each begin from
    // rest, so they cannot share one.
    std::function<Block()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.label; }

Vec signal(int n) {
    // A sine with an offset that jumps at multiples of 5, so neighbouring samples differ and a
    // misplaced one shows. It depends on i alone: v[0] = 0.8 and v[1] = 0.3616 - 0.1 = 0.2616.
    Vec v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = std::sin(0.37 * i) + (i % 5 == 0 ? 0.8 : -0.1);
    return v;
}

class SplitInvariance : public ::testing::TestWithParam<BlockCase> {};

// Lengths chosen for odd tails, up to far beyond any history.
TEST_P(SplitInvariance, SplitEqualsWhole) {
    for (const int n : {1, 7, 257, 1023, 131071}) {
        SCOPED_TRACE(n);
        const Vec in = signal(n);
        Block whole_block = GetParam().make();
        // Four extra samples hold 99.0 as a guard. A block that works in groups and runs past n
        // would overwrite them.
        Vec whole(static_cast<size_t>(n) + 4, 99.0);
        whole_block.apply(in.data(), n, whole.data());
        for (int g = n; g < n + 4; ++g)
            EXPECT_EQ(whole[static_cast<size_t>(g)], 99.0) << "guard written";
        // Drops the guard so that the vectors below have equal length and can be compared
        // directly.
        whole.resize(static_cast<size_t>(n));
        whole_block.release();

        // Covers the edges as well as the middle. k = 0 makes the first call empty and k = n the
        // second, and an empty call must leave the state alone. For n = 7 the splits are 0, 1, 7
        // and 6; for n = 1 the 7 is skipped.
        for (const int k : {0, 1, 7, n - 1}) {
            if (k > n)
                continue;
            Block b = GetParam().make();
            Vec split(static_cast<size_t>(n));
            b.apply(in.data(), k, split.data());
            // Continues in the same block, so the second part depends on the history left by the
            // first. When k equals n the pointers are one past the end and nothing may be read or
            // written.
            b.apply(in.data() + k, n - k, split.data() + k);
            // Compared without tolerance: a block may not sum its terms in another order just
            // because the samples arrive in pieces.
            EXPECT_EQ(split, whole) << "k = " << k;
            b.release();
        }

        Block in_place_block = GetParam().make();
        Vec in_place = in;
        // The input is overwritten as the block advances, so any earlier input it still needs has
        // to come from its own history.
        in_place_block.apply(in_place.data(), n, in_place.data());
        EXPECT_EQ(in_place, whole);
        in_place_block.release();
    }
}

// The tables are static and outlive the filter. The pointer arrays, gains and message end with
// this function, so the filter must not need them after setup.
std::shared_ptr<PeakingFilter> make_filter() {
    static const Complex poles[2][3] = {{cmplx(-1e10, 2e10), cmplx(-1e10, -2e10), cmplx(-5e10, 0)},
                                        {cmplx(-2e10, 0), cmplx(-4e10, 0), cmplx(-6e10, 0)}};
    static const Complex residues[2][3] = {{cmplx(0.5, 0.25), cmplx(0.5, -0.25), cmplx(-0.2, 0)},
                                           {cmplx(1, 0), cmplx(-0.5, 0), cmplx(0.25, 0)}};
    const Complex *p[2] = {poles[0], poles[1]};
    const Complex *r[2] = {residues[0], residues[1]};
    const double gains[2] = {2.0, 1.0};
    char msg[ami::kMessageBuffer] = {};
    return std::shared_ptr<PeakingFilter>(
        new PeakingFilter(SetupPeakingFilter(1e-11, 3, 2, p, r, gains, msg, ami::kMessageSize)),
        [](PeakingFilter *f) {
            // Releases the arrays first, while the record that points to them still exists, and
            // then the record itself.
            DeletePeakingFilter(*f);
            delete f;
        });
}

template <typename R>
Block wrap(R record, void (*apply)(const double *, int, R, int, double *), void (*release)(R)) {
    // Both lambdas hold a copy of the record, and the copies share its buffers, so history carries
    // from one apply to the next. Reset is fixed at 0, since a reset would break the link between
    // the two parts of a split.
    return Block{
        [record, apply](const double *in, int n, double *out) { apply(in, n, record, 0, out); },
        [record, release]() { release(record); }};
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SplitInvariance,
    ::testing::Values(
        BlockCase{"peaking_filter",
                  [] {
                      // The lambda's copy of the shared pointer keeps the filter alive and frees
                      // it when the last copy goes. This is why the release function is empty.
                      auto f = make_filter();
                      return Block{[f](const double *in, int n, double *out) {
                                       // Uses setting 1, the one with three real poles. The extra
                                       // setting argument does not fit wrap, so the block is put
                                       // together by hand.
                                       ApplyPeakingFilter(in, n, *f, 1, 0, out);
                                   },
                                   [] {}};
                  }},
        BlockCase{"tx_ffe",
                  [] {
                      // Three taps spaced 4 samples apart reach 8 samples back. Splits at 1 and 7
                      // therefore fall inside the history.
                      const double taps[] = {-0.1, 0.8, -0.1};
                      return wrap(SetupTxFFE(4, 3, -1, taps), ApplyTxFFE, DeleteTxFFE);
                  }},
        BlockCase{"dfe_adapting",
                  [] {
                      const double taps[] = {0.02, -0.01, 0.005};
                      char msg[ami::kMessageBuffer] = {};
                      DFE dfe = SetupDFE(3, taps, 4, -0.05, 0.05, 0.002, "adapt", 0.01, msg,
                                         ami::kMessageSize);
                      // Static because the lambda reads it after this function has returned. A
                      // plain local array would be gone by then.
                      static const double decisions[] = {0.5, -0.5, 0.5};
                      // The record is captured by value, yet whatever the adaptation changes has
                      // to survive from one call to the next, or the split run would drift away
                      // from the whole one.
                      return Block{[dfe](const double *in, int n, double *out) {
                                       ApplyDFE(in, n, dfe, 0, 1e-12, decisions, out);
                                   },
                                   [dfe] { DeleteDFE(dfe); }};
                  }},
        BlockCase{"delay", [] { return wrap(SetupDelay(5e-11, 1e-12), ApplyDelay, DeleteDelay); }},
        BlockCase{"slope", [] { return wrap(SetupSlope(3.5, 1.0), ApplySlope, DeleteSlope); }},
        BlockCase{"sawtooth",
                  [] { return wrap(SetSawtooth(1.0, 0.7, 5.25), ApplySawtooth, DeleteSawtooth); }},
        BlockCase{"rise_fall",
                  [] { return wrap(SetRiseFall(1e-12, 7e-12), ApplyRiseFall, DeleteRiseFall); }},
        BlockCase{
            "rayleigh",
            [] { return wrap(SetRayleigh(1e-12, 0.5, 9e-12), ApplyRayleigh, DeleteRayleigh); }},
        BlockCase{
            "triangle",
            [] { return wrap(SetTriangle(1e-12, 0.5, 9e-12), ApplyTriangle, DeleteTriangle); }}),
    [](const ::testing::TestParamInfo<BlockCase> &param) { return param.param.label; });

} // namespace
