// The transfer table: a memoryless piecewise-linear curve.
#include <cstdlib>

#include "../common/ami_assert.h"
#include "Orvane_AMI_Model.h"
#include "block_helpers.h"
#include "conversions_internal.h"
#include "prbs7.h"
#include "table_lookup.h"

#define AMI_UNIT UNIT_ORVANE_AMI_MODEL

namespace {

#if AMI_LP64
using Conversion = void (*)(double *, const double *, int, int, double) noexcept;

// The table applied to a response through one PRBS7 period: the response
// becomes the pattern waveform, the table distorts it, and the response is
// extracted again.
void through_pattern(const double *response, int len, int spb, double *out, double sample_interval,
                     const Table &t, Conversion to_pattern, Conversion from_pattern) {
    if (len <= 0 || spb <= 0 || spb > ami::kMaxPatternSpb)
        return;
    const int m = ami::kPrbsBits * spb; // one pattern period
    double *scratch = ami::zeros<double>(m);
    if (scratch == nullptr)
        return;
    to_pattern(scratch, response, len, spb, sample_interval);
    ApplyTable(scratch, m, t, scratch);
    from_pattern(out, scratch, len, spb, sample_interval);
    std::free(scratch);
}
#endif

} // namespace

extern "C" {

AMI_EXPORT Table SetTable(int npts, const double *x, const double *y) noexcept {
    AMI_ASSERT(npts > 1 && npts < 0xffffff);
    Table t{};
    t.npts = npts;
    t.x = static_cast<double *>(std::malloc(static_cast<size_t>(npts) * sizeof(double)));
    t.y = static_cast<double *>(std::malloc(static_cast<size_t>(npts) * sizeof(double)));
    if (!ami::all_allocated(t.x, t.y)) {
        DeleteTable(t);
        return Table{};
    }
    t.x[0] = x[0];
    t.y[0] = y[0];
    for (int indx = 1; indx < npts; ++indx) {
        // The condition's text is the assertion message: keep it as written.
        // clang-format off
        AMI_ASSERT(x[indx] > x[indx-1]);
        // clang-format on
        t.x[indx] = x[indx];
        t.y[indx] = y[indx];
    }
    return t;
}

AMI_EXPORT void ApplyTable(const double *in, int count, Table t, double *out) noexcept {
    if (t.npts < 2) {
        ami::pass_through(in, count, out);
        return;
    }
    // Bracketed from a guess, two at a time: the bracket is the bisection's,
    // so the values are too.
    const ami::TableGuess guess(t);
    int i = 0;
    for (; i + 2 <= count; i += 2)
        _mm_storeu_pd(out + i, ami::table_values_guessed(_mm_loadu_pd(in + i), t, guess));
    for (; i < count; ++i)
        out[i] = ami::table_value_guessed(in[i], t, guess);
}

#if AMI_LP64
AMI_EXPORT void PulseTablePRBS(const double *pulse, int len, int spb, double *out,
                               double sample_interval, Table t) noexcept {
    through_pattern(pulse, len, spb, out, sample_interval, t, P2PRBS, PRBS2P);
}

AMI_EXPORT void ApplyTablePRBS(const double *impulse, int len, int spb, double *out,
                               double sample_interval, Table t) noexcept {
    through_pattern(impulse, len, spb, out, sample_interval, t, I2PRBS, PRBS2I);
}
#endif

AMI_EXPORT void DeleteTable(Table t) noexcept {
    std::free(t.x);
    std::free(t.y);
}

} // extern "C"
