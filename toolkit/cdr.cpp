// Clock and data recovery: interpolating edge and data samplers, a bang-bang
// phase detector with a growing vote threshold, and reference-clock steering.
#include <cmath>
#include <cstdlib>

#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

namespace {

constexpr int kCounterWrap = 2147483647;

double decide(double v) { return v > 0 ? 0.5 : -0.5; }

// Raises the vote threshold by one up to its maximum after a correction.
void corrected(const CDR &cdr) {
    *cdr.votes = 0;
    if (*cdr.vote_limit < cdr.max_vote_limit)
        *cdr.vote_limit += 1;
}

// The figures of one ApplyCDR call that every sample uses.
struct Loop {
    double dt;        // the sample interval
    double ui;        // one bit in seconds
    double advance;   // samples from one edge to the next; the edge's own sample passes too
    double step;      // one phase correction in samples
    bool corrects;    // only Auto and Adapt move the phase
    double wrap_time; // seconds per wrap of the sample counter

    Loop(const CDR &cdr, double sample_interval)
        : dt(sample_interval), ui(cdr.spb * sample_interval),
          advance((1 + cdr.ref_offset) * cdr.spb - 1),
          step(cdr.phase_step * (1 + cdr.ref_offset) * cdr.spb),
          corrects(cdr.mode == Auto || cdr.mode == Adapt),
          wrap_time(sample_interval * kCounterWrap) {}
};

// A positive value in the slot the next edge will take is a reference clock
// time the host passes in; the slot becomes the terminator.
void take_reference(const CDR &cdr, double *clock_times, int clock_index) {
    if (clock_times[clock_index] > 0) {
        *cdr.pending_ref = clock_times[clock_index];
        clock_times[clock_index] = -1.0;
    }
}

// An edge falls between the previous sample and this one (at t, sample w):
// its time goes out, the edge sample is decided, the data decision enters
// the history and the next edge is scheduled, steered by a reference time.
int sample_edge(const CDR &cdr, const Loop &loop, double w, double t, double *clock_times,
                int clock_index) {
    const double E = *cdr.edge_countdown;
    const double q = *cdr.prev_sample;
    const double edge_time = t + (E + 1) * loop.dt;
    *cdr.clock_phase = std::fmod(edge_time, loop.ui);
    const double reference = *cdr.pending_ref;
    clock_times[clock_index] = edge_time;
    clock_index += 1;
    *cdr.pending_ref = clock_times[clock_index];
    clock_times[clock_index] = -1.0;
    const double edge_sample = (E + 1) * w - E * q;
    *cdr.edge_decision = decide(edge_sample + cdr.feedback * *cdr.edge_decision);
    *cdr.output = *cdr.data_decision;
    double *history = cdr.history;
    for (int k = cdr.nhist - 1; k >= 1; --k)
        history[k] = history[k - 1];
    history[0] = *cdr.data_decision;
    *cdr.edge_countdown = E + loop.advance;
    if (cdr.ref_enable != 0 && reference > 0) {
        // The reference interval's deviation from whole bits, wrapped to half
        // a bit either way.
        const double ui = loop.ui;
        const double deviation = std::fmod(reference - *cdr.last_ref + ui / 2, ui) - ui / 2;
        *cdr.edge_countdown += deviation / ui * cdr.spb;
        *cdr.last_ref = reference;
    }
    return clock_index;
}

// Between edges the output moves from the last decision to the newest over
// the sample before the edge.
void between_edges(const CDR &cdr) {
    const double E = *cdr.edge_countdown;
    *cdr.output = E < 1 ? E * cdr.history[0] + (1 - E) * *cdr.data_decision : cdr.history[0];
    *cdr.edge_countdown = E - 1;
}

// The data sample of this bit: its decision (inverted inside the error
// window), the phase detector's early/late vote, and the next data instant
// half a bit after the next edge.
void sample_data(const CDR &cdr, const Loop &loop, double w, double t) {
    const double D = *cdr.data_countdown;
    const double q = *cdr.prev_sample;
    const double data_sample = (D + 1) * w - D * q;
    const double previous = cdr.history[0];
    double decision = decide(data_sample + cdr.feedback * previous);
    if (cdr.error_time - loop.ui <= t && t < cdr.error_time)
        decision = -decision;
    *cdr.data_decision = decision;
    const double edge = *cdr.edge_decision;
    if (edge == previous && edge != decision) {
        // Early: the edge sample still saw the bit before the transition.
        *cdr.votes += 1;
        if (loop.corrects && *cdr.votes >= *cdr.vote_limit) {
            corrected(cdr);
            *cdr.edge_countdown += loop.step;
        }
    }
    if (edge != previous && edge == decision) {
        *cdr.votes -= 1;
        if (loop.corrects && *cdr.votes <= -*cdr.vote_limit) {
            corrected(cdr);
            *cdr.edge_countdown -= loop.step;
        }
    }
    *cdr.data_countdown = *cdr.edge_countdown + *cdr.half_bit;
}

// One more sample seen: the counter that times the edges, and the sample
// the next interpolation starts from.
void count_sample(const CDR &cdr, double w) {
    *cdr.count_lo += 1;
    if (*cdr.count_lo == kCounterWrap) {
        *cdr.count_lo = 0;
        *cdr.count_hi += 1;
    }
    *cdr.prev_sample = w;
}

} // namespace

extern "C" {

AMI_EXPORT CDR SetupCDR(const char *mode_keyword, double phase_step, int max_vote_limit,
                        double ref_offset, int nhist, int spb, double feedback, double error_time,
                        char *msg, int msg_len) noexcept {
    CDR cdr{};
    cdr.mode = GetControlMode(mode_keyword, msg, msg_len);
    cdr.phase_step = phase_step;
    cdr.ref_offset = ref_offset;
    cdr.nhist = nhist > 0 ? nhist : 1;
    cdr.spb = spb;
    cdr.feedback = feedback;
    cdr.error_time = error_time > 0 ? error_time : 0.0;
    cdr.max_vote_limit = max_vote_limit;
    cdr.ref_enable = 0;
    const double half = static_cast<double>(spb / 2);
    cdr.clock_phase = ami::cell(0.0);
    cdr.vote_limit = ami::cell(0);
    cdr.count_lo = ami::cell(0);
    cdr.count_hi = ami::cell(0);
    cdr.edge_countdown = ami::cell(0.0);
    cdr.data_countdown = ami::cell(half);
    cdr.half_bit = ami::cell(half);
    cdr.prev_sample = ami::cell(0.0);
    cdr.history = ami::copy_or_fill(nullptr, cdr.nhist, -0.5);
    cdr.data_decision = ami::cell(-0.5);
    cdr.edge_decision = ami::cell(0.0);
    cdr.output = ami::cell(0.0);
    cdr.votes = ami::cell(0);
    cdr.pending_ref = ami::cell(0.0);
    cdr.last_ref = ami::cell(0.0);
    if (!ami::all_allocated(cdr.clock_phase, cdr.vote_limit, cdr.count_lo, cdr.count_hi,
                            cdr.edge_countdown, cdr.data_countdown, cdr.half_bit, cdr.prev_sample,
                            cdr.history, cdr.data_decision, cdr.edge_decision, cdr.output,
                            cdr.votes, cdr.pending_ref, cdr.last_ref)) {
        DeleteCDR(cdr);
        return CDR{};
    }
    return cdr;
}

AMI_EXPORT int ApplyCDR(const double *wave, int n, CDR cdr, double dt, int clock_index,
                        double *clock_times) noexcept {
    if (cdr.history == nullptr) // a set-up that failed tracks nothing
        return clock_index;
    take_reference(cdr, clock_times, clock_index);
    if (n <= 0)
        return clock_index;
    const Loop loop(cdr, dt);
    for (int i = 0; i < n; ++i) {
        const double w = wave[i];
        const double t = *cdr.count_lo * dt + *cdr.count_hi * loop.wrap_time;
        if (*cdr.edge_countdown < 0)
            clock_index = sample_edge(cdr, loop, w, t, clock_times, clock_index);
        else
            between_edges(cdr);
        if (*cdr.data_countdown < 0)
            sample_data(cdr, loop, w, t);
        else
            *cdr.data_countdown -= 1;
        count_sample(cdr, w);
    }
    return clock_index;
}

AMI_EXPORT void EnableReferenceClk(CDR *cdr, int enable) noexcept {
    if (cdr != nullptr)
        cdr->ref_enable = enable;
}

AMI_EXPORT void DeleteCDR(CDR cdr) noexcept {
    std::free(cdr.clock_phase);
    std::free(cdr.vote_limit);
    std::free(cdr.count_lo);
    std::free(cdr.count_hi);
    std::free(cdr.edge_countdown);
    std::free(cdr.data_countdown);
    std::free(cdr.half_bit);
    std::free(cdr.prev_sample);
    std::free(cdr.history);
    std::free(cdr.data_decision);
    std::free(cdr.edge_decision);
    std::free(cdr.output);
    std::free(cdr.votes);
    std::free(cdr.pending_ref);
    std::free(cdr.last_ref);
}

} // extern "C"
