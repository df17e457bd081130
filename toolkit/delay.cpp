// The delay line: whole-sample delays in a circular buffer.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../common/ami_limits.h"
#include "Orvane_AMI_Model.h"
#include "block_helpers.h"
#include "delay_length.h"

namespace {

// Each sample is written at p, p moves on (wrapping at nbuf) and the sample
// there, lag = nbuf - 1 samples old, goes out. Both forms below return the
// position after the block and leave the line as that rule does.

// Sample by sample, in runs up to the wrap in which p steps by one.
int delay_by_ring(const double *in, int count, const Delay &d, double *out) {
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
    return p;
}

// Lines up to this lag move whole stretches instead: the first lag outputs
// are the line's old samples (set aside first), the rest the block's own
// inputs lag samples back (one overlapping move, so in may be out), and the
// line then holds the block's last inputs.
constexpr int kMovedLag = 256;

int delay_by_moves(const double *in, int count, const Delay &d, double *out) {
    const int nbuf = d.nbuf, lag = nbuf - 1, p = *d.pos;
    double old[kMovedLag];
    const int from_line = count < lag ? count : lag;
    for (int j = 0; j < from_line; ++j) {
        const int at = p + 1 + j;
        old[j] = d.buf[at < nbuf ? at : at - nbuf];
    }
    // Step j writes in[j] at (p + j) mod nbuf; the last nbuf steps remain.
    const int first_kept = count > nbuf ? count - nbuf : 0;
    for (int j = first_kept; j < count; ++j)
        d.buf[(p + static_cast<long long>(j)) % nbuf] = in[j];
    if (count > lag)
        std::memmove(out + lag, in, static_cast<size_t>(count - lag) * sizeof(double));
    for (int j = 0; j < from_line; ++j)
        out[j] = old[j];
    return static_cast<int>((p + static_cast<long long>(count)) % nbuf);
}

} // namespace

extern "C" {

AMI_EXPORT Delay SetupDelay(double delay, double sample_interval) noexcept {
    Delay d{};
    // A length beyond what a line can hold leaves it without a buffer, as
    // does no length at all.
    const double length = ami::delay_line_length(delay, sample_interval);
    if (length > 0 && length <= ami::kMaxBlockSamples + 1)
        d.nbuf = static_cast<int>(length);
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
    // Moving stretches pays from a block as long as the line on; shorter
    // blocks (a sample per call) step the ring.
    const bool moved = d.nbuf - 1 <= kMovedLag && count >= d.nbuf;
    *d.pos = moved ? delay_by_moves(in, count, d, out) : delay_by_ring(in, count, d, out);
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
