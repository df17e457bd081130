// The receiver's AMI_GetWave: the per-sample signal path, the clock recovery
// with its half-rate phase detector, and the sign-sign adaptation.
#include <cmath>
#include <cstdlib>

#include "../../toolkit/block_helpers.h"
#include "../../toolkit/filter_recursion.h"
#include "../../toolkit/table_lookup.h"
#include "../float_mode.h"
#include "Pyx_Tessaron_Rx.h"
#include "rx_parameters.h"

namespace {

constexpr int kCounterWrap = 2147483647;
constexpr int kTapLimit[5] = {15, 31, 15, 7, 3}; // setting, then tap codes 1 .. 4
constexpr int kOffsetLimit = 31;
constexpr double kStep = 0.125;      // adaptation step, in codes
constexpr double kHysteresis = 0.02; // weight of an error slicer's last decision
constexpr int kPhaseDecisionEvery = 10;
constexpr int kAdaptEvery = 32;

double sign_of(double v) { return v > 0 ? 1.0 : -1.0; }

double limit(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// The brackets of both curves at the previous sample: the signal moves
// little from one sample to the next, so the search starts there.
struct CurveHints {
    int pre = 0;
    int post = 0;
};

// The signal path of one sample: peaking filter, offset, first curve, offset
// correction, the feedback of the last decisions through their delay lines,
// second curve, offset.
double equalise(const RxModel &rx, double x, const int c[6], CurveHints &hints) {
    const double *h = rx.cdr.history;
    const PeakingFilter &ctle = rx.ctle;
    const int setting = c[0] >= 0 && c[0] < ctle.nsettings ? c[0] : 0;
    ami::run_filter(&x, 1, ctle.ncoef - 1, ctle.num[setting], ctle.fbk[setting], ctle.peak_in,
                    ctle.peak_out, &x);
    x = x + rx.preamp_offset;
    x = ami::table_value_near(x, rx.pre_table, &hints.pre);
    x = x + (c[5] * rx.mju + rx.preamp_offset);
    double taps = rx.mju * (c[2] * h[1] + c[3] * h[2] + c[4] * h[3]);
    ApplyDelay(&taps, 1, rx.dly_taps, 0, &taps);
    double tap1 = c[1] * h[0] * rx.mju;
    ApplyDelay(&tap1, 1, rx.dly_tap1, 0, &tap1);
    x = x + tap1 + taps;
    x = ami::table_value_near(x, rx.post_table, &hints.post);
    return x + rx.preamp_offset;
}

// Every 32nd detector update: each adapted code moves one eighth of a code
// against the sign of error times decision.
void adapt(const RxModel &rx, double e, int c[6]) {
    double *taps = rx.dfe.taps;
    const double *h = rx.cdr.history;
    if (rx.vga_mode == Auto || rx.vga_mode == Adapt) {
        taps[0] = limit(taps[0] - kStep * e * h[0], 0, kTapLimit[0]);
        c[0] = d2i(taps[0]);
    }
    if (rx.dfe.mode == Auto || rx.dfe.mode == Adapt) {
        for (int k = 1; k <= 4; ++k)
            taps[k] = limit(taps[k] - kStep * e * h[k], -kTapLimit[k], kTapLimit[k]);
        taps[1] = taps[1] < 0 ? taps[1] : 0; // tap 1 only ever cancels
        for (int k = 1; k <= 4; ++k)
            c[k] = d2i(taps[k]);
    }
    if (rx.offset_cancel == 1) {
        taps[5] = limit(taps[5] - kStep * e, -kOffsetLimit, kOffsetLimit);
        c[5] = d2i(taps[5]);
    }
}

// Half-rate detector: every second data decision updates the dividers, the
// votes, the phase pipe and, every 32nd update, the codes.
void detector_update(const RxModel &rx, double d, int c[6]) {
    const CDR &cdr = rx.cdr;
    const double *h = cdr.history;
    int &cdr_div = *rx.cdr_div;
    int &adapt_div = *rx.adapt_div;
    cdr_div = cdr_div >= kPhaseDecisionEvery - 1 ? 0 : cdr_div + 1;
    adapt_div = adapt_div < kAdaptEvery - 1 ? adapt_div + 1 : 0;
    *cdr.votes += d2i((h[1] - h[0]) * *cdr.edge_decision);
    if (cdr_div == 0) {
        // The oldest pending step is applied; a new one enters the pipe.
        int *pipe = rx.phase_pipe;
        const int q = pipe[3];
        *cdr.edge_countdown =
            *cdr.edge_countdown + q * (1 + cdr.ref_offset) * cdr.phase_step * cdr.spb;
        pipe[3] = pipe[2];
        pipe[2] = pipe[1];
        pipe[1] = pipe[0];
        const int votes = *cdr.votes;
        pipe[0] = votes > 0.5 ? 1 : votes < -0.5 ? -1 : 0;
        *cdr.votes = 0;
    }
    if (adapt_div == 0)
        adapt(rx, d * *rx.err_hi * *rx.err_lo, c);
}

// A data instant between the previous sample p and this one v, y samples
// before v.
void data_instant(const RxModel &rx, double y, double v, double p, int c[6]) {
    const CDR &cdr = rx.cdr;
    double *h = cdr.history;
    const double s = (y + 1) * v - y * p;
    const double d = sign_of(s + cdr.feedback * h[0]);
    *rx.err_hi = sign_of(s - rx.vref + kHysteresis * *rx.err_hi);
    *rx.err_lo = sign_of(s + rx.vref + kHysteresis * *rx.err_lo);
    for (int k = cdr.nhist - 1; k >= 1; --k)
        h[k] = h[k - 1];
    h[0] = d;
    *cdr.data_decision = d;
    if (*rx.pd_toggle == 0) {
        *rx.pd_toggle = 1;
    } else {
        *rx.pd_toggle = 0;
        detector_update(rx, d, c);
    }
    *cdr.data_countdown = *cdr.edge_countdown + *cdr.half_bit;
}

// Where the clock times of one call go: at most `room` entries, each
// followed by the terminator, which slot 0 holds before the first.
struct ClockTimes {
    double *times;
    long room;
    long count = 0;

    void add(double t) {
        if (times == nullptr || count >= room)
            return; // tracked by the loop, not reported: no room left
        times[count++] = t;
        times[count] = -1.0;
    }
};

void run_samples(RxModel &rx, double *wave, long wave_size, ClockTimes &clock, int c[6]) {
    const CDR &cdr = rx.cdr;
    const double T = rx.sample_interval;
    const int N = cdr.spb;
    const double UI = N * T;
    const double wrap_time = T * kCounterWrap;
    CurveHints hints;
    for (long i = 0; i < wave_size; ++i) {
        const double t_now = *cdr.count_hi * wrap_time + *cdr.count_lo * T;
        const double v = equalise(rx, wave[i], c, hints);
        wave[i] = v;
        const double p = *cdr.prev_sample;
        const double x = *cdr.edge_countdown;
        if (x < 0) {
            *cdr.clock_phase = std::fmod((*cdr.data_countdown + 1) * T + t_now, UI);
            clock.add((x + 1) * T + t_now);
            *cdr.edge_decision = sign_of((x + 1) * v - x * p + cdr.feedback * *cdr.edge_decision);
            *cdr.edge_countdown = x + (1 + cdr.ref_offset) * N - 1;
        } else {
            *cdr.edge_countdown = x - 1;
        }
        const double y = *cdr.data_countdown;
        if (y < 0)
            data_instant(rx, y, v, p, c);
        else
            *cdr.data_countdown = y - 1;
        *cdr.count_lo += 1;
        if (*cdr.count_lo == kCounterWrap) {
            *cdr.count_lo = 0;
            *cdr.count_hi += 1;
        }
        *cdr.prev_sample = v;
    }
}

} // namespace

extern "C" {

AMI_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                            char **AMI_parameters_out, void *AMI_memory) noexcept {
    const ami::FlushDenormals flush;
    if (clock_times != nullptr)
        clock_times[0] = -1.0;
    RxModel *rx = static_cast<RxModel *>(AMI_memory);
    if (rx == nullptr)
        return 1;
    int c[6];
    for (int k = 0; k < 6; ++k)
        c[k] = rx->codes[k];
    const int N = rx->cdr.spb;
    // Without a usable bit the receiver passes the waveform through.
    if (wave != nullptr && wave_size > 0 && N > 0) {
        // One entry per bit the block can hold, as the host sizes the array.
        ClockTimes clock{clock_times, (wave_size + N - 1) / N};
        run_samples(*rx, wave, wave_size, clock, c);
    }
    for (int k = 0; k < 6; ++k)
        rx->codes[k] = c[k];
    const double UI = N * rx->sample_interval;
    const int phase_code = N > 0 ? d2i(*rx->cdr.clock_phase / UI * 256) : 0;
    pyx_rx::report_adapted(rx, phase_code, c);
    std::free(rx->params_out_text);
    rx->params_out_text = GrowTree(rx->params_out);
    if (AMI_parameters_out != nullptr)
        *AMI_parameters_out = rx->params_out_text;
    return 1;
}

} // extern "C"
