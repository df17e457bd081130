// The delay line: whole-sample delays in a circular buffer.
#include <cmath>
#include <cstdlib>

#include "../common/ami_limits.h"
#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

extern "C" {

AMI_EXPORT Delay SetupDelay(double delay, double sample_interval) noexcept {
    Delay d{};
    const double r = delay / sample_interval + 0.5;
    // The smallest n >= 1 with n >= r; ratios that are NaN, at most 0, or
    // beyond what a line can hold leave it without a buffer.
    if (r > 0 && r <= ami::kMaxBlockSamples + 1)
        d.nbuf = r <= 1 ? 1 : static_cast<int>(std::ceil(r));
    d.pos = ami::cell(0);
    d.buf = ami::zeros<double>(d.nbuf);
    if (!ami::all_allocated(d.pos, d.buf)) {
        DeleteDelay(d);
        return Delay{};
    }
    return d;
}

AMI_EXPORT void ApplyDelay(const double *in, int count, Delay d, int reset, double *out) noexcept {
    if (d.nbuf <= 0) {
        ami::pass_through(in, count, out);
        return;
    }
    // Each sample is written at p, p moves on (wrapping at nbuf) and the
    // sample there, nbuf - 1 samples old, goes out. The block goes in runs
    // up to the wrap, in which p steps by one.
    const int last = d.nbuf - 1;
    int p = *d.pos;
    for (int i = 0; i < count;) {
        const int run = count - i < last - p ? count - i : last - p;
        for (int j = 0; j < run; ++j) {
            d.buf[p + j] = in[i + j];
            out[i + j] = d.buf[p + j + 1];
        }
        i += run;
        p += run;
        if (i < count) { // the wrap
            d.buf[p] = in[i];
            p = 0;
            out[i] = d.buf[0];
            ++i;
        }
    }
    *d.pos = p;
    if (reset) {
        *d.pos = 0;
        for (int k = 0; k < d.nbuf; ++k)
            d.buf[k] = 0.0;
    }
}

AMI_EXPORT void DeleteDelay(Delay d) noexcept {
    std::free(d.pos);
    std::free(d.buf);
}

} // extern "C"
