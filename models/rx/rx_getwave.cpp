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

// The per-sample state of the signal path, held in locals for a block and
// stored back at its end: the filter's histories, the delay lines'
// positions and the curves' brackets. The arithmetic is that of the
// blocks' own apply operations.
template <int Order> struct SignalPath {
    const RxModel &rx;
    double xh[Order + 1], yh[Order + 1];
    int tap1_at, taps_at;
    int pre_hint = 0, post_hint = 0;

    explicit SignalPath(const RxModel &model)
        : rx(model), tap1_at(*model.dly_tap1.pos), taps_at(*model.dly_taps.pos) {
        for (int k = 0; k <= Order; ++k) {
            xh[k] = rx.ctle.peak_in[k];
            yh[k] = rx.ctle.peak_out[k];
        }
    }

    void store() const {
        for (int k = 0; k <= Order; ++k) {
            rx.ctle.peak_in[k] = xh[k];
            rx.ctle.peak_out[k] = yh[k];
        }
        *rx.dly_tap1.pos = tap1_at;
        *rx.dly_taps.pos = taps_at;
    }

    double filter(double x, int c0) {
        const PeakingFilter &f = rx.ctle;
        const int s = c0 >= 0 && c0 < f.nsettings ? c0 : 0;
        return ami::filter_step(x, std::integral_constant<int, Order>{}, f.num[s], f.fbk[s], xh,
                                yh);
    }

    static double delay(const Delay &d, int &at, double x) {
        if (d.nbuf <= 0)
            return x;
        d.buf[at] = x;
        at = at + 1 == d.nbuf ? 0 : at + 1;
        return d.buf[at];
    }

    // Peaking filter, offset, first curve, offset correction, the feedback of
    // the last decisions through their delay lines, second curve, offset.
    double equalise(double x, const int c[6]) {
        const double *h = rx.cdr.history;
        x = filter(x, c[0]);
        x = x + rx.preamp_offset;
        x = ami::table_value_near(x, rx.pre_table, &pre_hint);
        x = x + (c[5] * rx.mju + rx.preamp_offset);
        const double taps =
            delay(rx.dly_taps, taps_at, rx.mju * (c[2] * h[1] + c[3] * h[2] + c[4] * h[3]));
        const double tap1 = delay(rx.dly_tap1, tap1_at, c[1] * h[0] * rx.mju);
        x = x + tap1 + taps;
        x = ami::table_value_near(x, rx.post_table, &post_hint);
        return x + rx.preamp_offset;
    }
};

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

// The clock loop's state that changes at every sample, in locals for the
// block; the record's cells are brought up to date around each data
// instant, which reads and writes them.
template <int Order>
void run_samples(RxModel &rx, double *wave, long wave_size, ClockTimes &clock, int c[6]) {
    const CDR &cdr = rx.cdr;
    const double T = rx.sample_interval;
    const int N = cdr.spb;
    const double UI = N * T;
    const double wrap_time = T * kCounterWrap;
    const double advance = (1 + cdr.ref_offset) * N;
    SignalPath<Order> path(rx);
    double edge = *cdr.edge_countdown, data = *cdr.data_countdown, p = *cdr.prev_sample;
    double edge_decision = *cdr.edge_decision;
    int count_lo = *cdr.count_lo, count_hi = *cdr.count_hi;
    for (long i = 0; i < wave_size; ++i) {
        const double t_now = count_hi * wrap_time + count_lo * T;
        const double v = path.equalise(wave[i], c);
        wave[i] = v;
        const double x = edge;
        if (x < 0) {
            *cdr.clock_phase = std::fmod((data + 1) * T + t_now, UI);
            clock.add((x + 1) * T + t_now);
            edge_decision = sign_of((x + 1) * v - x * p + cdr.feedback * edge_decision);
            edge = x + advance - 1;
        } else {
            edge = x - 1;
        }
        const double y = data;
        if (y < 0) {
            *cdr.edge_countdown = edge;
            *cdr.edge_decision = edge_decision;
            data_instant(rx, y, v, p, c);
            edge = *cdr.edge_countdown;
            data = *cdr.data_countdown;
        } else {
            data = y - 1;
        }
        count_lo += 1;
        if (count_lo == kCounterWrap) {
            count_lo = 0;
            count_hi += 1;
        }
        p = v;
    }
    path.store();
    *cdr.edge_countdown = edge;
    *cdr.data_countdown = data;
    *cdr.prev_sample = p;
    *cdr.edge_decision = edge_decision;
    *cdr.count_lo = count_lo;
    *cdr.count_hi = count_hi;
}

// The receiver's filter sets have 3, 6 and 10 sections.
void run_block(RxModel &rx, double *wave, long wave_size, ClockTimes &clock, int c[6]) {
    switch (rx.ctle.ncoef - 1) {
    case 3:
        run_samples<3>(rx, wave, wave_size, clock, c);
        break;
    case 6:
        run_samples<6>(rx, wave, wave_size, clock, c);
        break;
    case 10:
        run_samples<10>(rx, wave, wave_size, clock, c);
        break;
    default:
        run_samples<0>(rx, wave, wave_size, clock, c);
        break;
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
        run_block(*rx, wave, wave_size, clock, c);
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
