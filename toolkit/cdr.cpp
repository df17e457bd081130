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
    if (clock_times[clock_index] > 0) {
        *cdr.pending_ref = clock_times[clock_index];
        clock_times[clock_index] = -1.0;
    }
    if (n <= 0)
        return clock_index;

    const double ui = cdr.spb * dt;
    const double rate = 1 + cdr.ref_offset;
    const double advance = rate * cdr.spb - 1; // the edge's own sample passes too
    const double step = cdr.phase_step * rate * cdr.spb;
    const bool corrects = cdr.mode == Auto || cdr.mode == Adapt;
    const double wrap_time = dt * kCounterWrap;
    double *history = cdr.history;

    for (int i = 0; i < n; ++i) {
        const double w = wave[i];
        const double q = *cdr.prev_sample;
        const double t = *cdr.count_lo * dt + *cdr.count_hi * wrap_time;

        // Edge part: an edge falls between the previous sample and this one.
        const double E = *cdr.edge_countdown;
        if (E < 0) {
            const double edge_time = t + (E + 1) * dt;
            *cdr.clock_phase = std::fmod(edge_time, ui);
            const double reference = *cdr.pending_ref;
            clock_times[clock_index] = edge_time;
            clock_index += 1;
            *cdr.pending_ref = clock_times[clock_index];
            clock_times[clock_index] = -1.0;
            const double edge_sample = (E + 1) * w - E * q;
            *cdr.edge_decision = decide(edge_sample + cdr.feedback * *cdr.edge_decision);
            *cdr.output = *cdr.data_decision;
            for (int k = cdr.nhist - 1; k >= 1; --k)
                history[k] = history[k - 1];
            history[0] = *cdr.data_decision;
            *cdr.edge_countdown = E + advance;
            if (cdr.ref_enable != 0 && reference > 0) {
                // The reference interval's deviation from whole bits, wrapped
                // to half a bit either way.
                const double deviation = std::fmod(reference - *cdr.last_ref + ui / 2, ui) - ui / 2;
                *cdr.edge_countdown += deviation / ui * cdr.spb;
                *cdr.last_ref = reference;
            }
        } else {
            *cdr.output = E < 1 ? E * history[0] + (1 - E) * *cdr.data_decision : history[0];
            *cdr.edge_countdown = E - 1;
        }

        // Data part.
        const double D = *cdr.data_countdown;
        if (D < 0) {
            const double data_sample = (D + 1) * w - D * q;
            double decision = decide(data_sample + cdr.feedback * history[0]);
            if (cdr.error_time - ui <= t && t < cdr.error_time)
                decision = -decision;
            *cdr.data_decision = decision;
            const double edge = *cdr.edge_decision;
            if (edge == history[0] && edge != decision) {
                // Early: the edge sample still saw the bit before the transition.
                *cdr.votes += 1;
                if (corrects && *cdr.votes >= *cdr.vote_limit) {
                    corrected(cdr);
                    *cdr.edge_countdown += step;
                }
            }
            if (edge != history[0] && edge == decision) {
                *cdr.votes -= 1;
                if (corrects && *cdr.votes <= -*cdr.vote_limit) {
                    corrected(cdr);
                    *cdr.edge_countdown -= step;
                }
            }
            *cdr.data_countdown = *cdr.edge_countdown + *cdr.half_bit;
        } else {
            *cdr.data_countdown = D - 1;
        }

        *cdr.count_lo += 1;
        if (*cdr.count_lo == kCounterWrap) {
            *cdr.count_lo = 0;
            *cdr.count_hi += 1;
        }
        *cdr.prev_sample = w;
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
