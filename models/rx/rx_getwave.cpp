// The receiver's AMI_GetWave: the per-sample signal path, the clock recovery
// with its half-rate phase detector, and the sign-sign adaptation.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../toolkit/block_helpers.h"
#include "../../toolkit/filter_recursion.h"
#include "../../toolkit/table_lookup.h"
#include "../clock_room.h"
#include "../float_mode.h"
#include "../nonfinite_input.h"
#include "Pyx_Tessaron_Rx.h"
#include "bit_remainder.h"
#include "rx_constants.h"
#include "rx_parameters.h"
#include "rx_record.h"

namespace {

using pyx_rx::kHysteresis;
using pyx_rx::kOffsetLimit;
using pyx_rx::kPhaseDecisionEvery;
using pyx_rx::kStep;
using pyx_rx::kTapLimit;

constexpr int kCounterWrap = 2147483647;
constexpr int kAdaptEvery = 32;
// The longest stretch whose delay-line outputs are taken at once.
constexpr long kRun = 128;

// 1 above zero, else -1, chosen without a branch: the decisions follow the
// data, which no branch predictor learns.
double sign_of(double v) {
    const __m128d above = _mm_cmpgt_sd(_mm_set_sd(v), _mm_setzero_pd());
    return _mm_cvtsd_f64(
        _mm_or_pd(_mm_and_pd(above, _mm_set_sd(1.0)), _mm_andnot_pd(above, _mm_set_sd(-1.0))));
}

double limit(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// The per-sample state of the signal path, held in locals for a block and
// stored back at its end: the filter's histories and the delay lines'
// positions. The terms that change only with the decisions and the codes
// (the filter setting, the offset correction, the inputs of the two
// feedback delay lines) are computed when those change, from the same
// expressions. The arithmetic is that of the blocks' own apply operations.
template <int Order> struct SignalPath {
    const RxModel &rx;
    double xh[Order + 1], yh[Order + 1];
    int tap1_at, taps_at;
    const ami::TableGuess pre_guess, post_guess;
    const double *num = nullptr, *fbk = nullptr;
    double offset_fix = 0, tap1_in = 0, taps_in = 0;

    explicit SignalPath(const RxModel &model)
        : rx(model), tap1_at(*model.dly_tap1.pos), taps_at(*model.dly_taps.pos),
          pre_guess(model.pre_table), post_guess(model.post_table) {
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

    // After the decisions or the codes change. Where the section form has
    // filtered the stretch already, the path's own filter passes it on.
    void refresh(const int c[6], bool filtered = false) {
        static constexpr double kThrough[1] = {1.0};
        const PeakingFilter &f = rx.ctle;
        const int s = c[0] >= 0 && c[0] < f.nsettings ? c[0] : 0;
        num = filtered ? kThrough : f.num[s];
        fbk = filtered ? kThrough : f.fbk[s];
        const double *h = rx.cdr.history;
        offset_fix = c[5] * rx.mju + rx.preamp_offset;
        taps_in = rx.mju * (c[2] * h[1] + c[3] * h[2] + c[4] * h[3]);
        tap1_in = c[1] * h[0] * rx.mju;
    }

    // The position n steps on from `at` in a line of N > 0 places, without
    // a division where n is less than three times N: a stretch of a bit is
    // mostly a little over twice the lines at the receiver's usual rates.
    static long step_position(long at, long n, long N) {
        long step = n;
        if (step >= N)
            step -= N;
        if (step >= N)
            step -= N;
        if (step >= N)
            step %= N;
        const long next = at + step;
        return next >= N ? next - N : next;
    }

    // n steps of a delay line whose input stays x, their outputs in out:
    // step j gives the line's old sample j + 1 places on, or x once the
    // line has turned round to what the stretch wrote, which is x at the
    // first min(n, nbuf) places from `at`. Copies of contiguous runs, out
    // of the dependency chains of the curves.
    static void delay_run(const Delay &d, int &at, double x, long n, double *out) {
        const long N = d.nbuf;
        if (N <= 0) {
            for (long j = 0; j < n; ++j)
                out[j] = x;
            return;
        }
        const long olds = n < N - 1 ? n : N - 1;
        const long from = at + 1 == N ? 0 : at + 1;
        const long first = olds < N - from ? olds : N - from;
        std::memcpy(out, d.buf + from, static_cast<size_t>(first) * sizeof(double));
        std::memcpy(out + first, d.buf, static_cast<size_t>(olds - first) * sizeof(double));
        for (long j = olds; j < n; ++j)
            out[j] = x;
        const long writes = n < N ? n : N;
        const long to_end = writes < N - at ? writes : N - at;
        for (long k = 0; k < to_end; ++k)
            d.buf[at + k] = x;
        for (long k = 0; k < writes - to_end; ++k)
            d.buf[k] = x;
        at = static_cast<int>(step_position(at, n, N));
    }

    // A line stepped in its ring: the outputs of up to kRun steps into a
    // buffer of their own. For lines longer than a window.
    struct RingLine {
        const Delay d;
        int at;
        double out[kRun];

        RingLine(const Delay &line, int position) : d(line), at(position) {}
        const double *step(double x, long n) {
            delay_run(d, at, x, n, out);
            return out;
        }
        int store() const { return at; }
    };

    // A line held for the block in a straight window, oldest place first
    // from a[s]: the ring read from its position on, so that a[s] is the
    // place the next step writes and the outputs of n steps whose input
    // stays x are a[s + 1 .. s + n], once x fills the n places after the
    // line's end. A step writes no place it reads, and the ring is written
    // back, from the window's last N places, at the end of the block. A
    // line with no delay (nbuf 0) steps as a ring of one place: each output
    // is its input.
    struct WindowLine {
        static constexpr long kLongest = 192; // the longest ring held so
        static constexpr long kCap = 768;     // window places
        static_assert(kCap >= kLongest + kRun + 1);
        const Delay d;
        const long N;
        const int at;
        long s = 0, steps = 0;
        double a[kCap];

        static bool fits(const Delay &line) { return line.nbuf <= kLongest; }

        WindowLine(const Delay &line, int position)
            : d(line), N(line.nbuf > 0 ? line.nbuf : 1), at(position) {
            a[0] = 0;
            if (d.nbuf <= 0)
                return;
            const long to_end = N - at;
            std::memcpy(a, d.buf + at, static_cast<size_t>(to_end) * sizeof(double));
            std::memcpy(a + to_end, d.buf, static_cast<size_t>(at) * sizeof(double));
        }

        // 1 <= n <= kRun. The fill may run one place past the n, which the
        // next step writes before anything reads it.
        const double *step(double x, long n) {
            if (s + N + n + 1 > kCap) {
                std::memmove(a, a + s, static_cast<size_t>(N) * sizeof(double));
                s = 0;
            }
            double *to = a + s + N;
            const __m128d xx = _mm_set1_pd(x);
            for (long j = 0; j < n; j += 2)
                _mm_storeu_pd(to + j, xx);
            const double *out = a + s + 1;
            s += n;
            steps += n;
            return out;
        }

        // Writes the ring back; returns its position.
        int store() const {
            if (d.nbuf <= 0)
                return at;
            const long end = step_position(at, steps % N, N);
            const long to_end = N - end;
            std::memcpy(d.buf + end, a + s, static_cast<size_t>(to_end) * sizeof(double));
            std::memcpy(d.buf, a + s + to_end, static_cast<size_t>(end) * sizeof(double));
            return static_cast<int>(end);
        }
    };

    template <typename Next, typename Done>
    void run(double *wave, long size, Next next, Done done) {
        if (WindowLine::fits(rx.dly_taps) && WindowLine::fits(rx.dly_tap1))
            run_lines<WindowLine>(wave, size, next, done);
        else
            run_lines<RingLine>(wave, size, next, done);
    }

    // The signal path over a block in place, stretch by stretch: `next`
    // gives the length of the stretch from a sample on (nothing the path uses
    // changes within it) and may work on it first; `done` follows each
    // stretch and may change what the path uses, through refresh. The state
    // is copied into locals for the whole block, so that it stays in
    // registers and each stretch costs no setup of its own. The filter runs
    // two samples ahead of the pair being finished, so that its dependency
    // chain overlaps their curves; a pair takes one SSE2 lane per sample.
    template <typename Line, typename Next, typename Done>
    void run_lines(double *wave, long size, Next next, Done done) {
        double b[Order + 1], f[Order + 1], xl[Order + 1], yl[Order + 1];
        for (int k = 0; k <= Order; ++k) {
            xl[k] = xh[k];
            yl[k] = yh[k];
        }
        const Table pre = rx.pre_table, post = rx.post_table;
        const ami::TableGuess pre_g = pre_guess, post_g = post_guess;
        Line line_taps(rx.dly_taps, taps_at), line_tap1(rx.dly_tap1, tap1_at);
        const double offset = rx.preamp_offset;
        double fix = 0, in_taps = 0, in_tap1 = 0;
        __m128d fixes = _mm_setzero_pd();
        // What refresh sets, into the locals.
        const auto load = [&] {
            for (int k = 0; k <= Order; ++k) {
                b[k] = num[k];
                f[k] = k < Order ? fbk[k] : 0.0;
            }
            fix = offset_fix;
            fixes = _mm_set1_pd(fix);
            in_taps = taps_in;
            in_tap1 = tap1_in;
        };
        load();
        const auto filter = [&](double x) {
            return ami::filter_step(x, std::integral_constant<int, Order>{}, b, f, xl, yl);
        };
        // The first stage, on a filtered pair: offset, first curve, offset
        // correction. One lane per sample.
        const __m128d offsets = _mm_set1_pd(offset);
        const auto first_stage = [&](double x0, double x1) {
            const __m128d x = _mm_add_pd(_mm_set_pd(x1, x0), offsets);
            return _mm_add_pd(ami::table_values_guessed(x, pre, pre_g), fixes);
        };
        // The feedback added, the second curve, the offset.
        const auto after_lines = [&](__m128d x, __m128d tap1, __m128d taps) {
            x = _mm_add_pd(_mm_add_pd(x, tap1), taps);
            return _mm_add_pd(ami::table_values_guessed(x, post, post_g), offsets);
        };
        for (long start = 0; start < size;) {
            const long n = next(start, size - start);
            double *w = wave + start;
            // The stages run one after the other over the samples, so that each
            // loop holds many independent pairs in flight; in the first, the
            // filter runs two samples ahead of the pair whose curve is taken.
            const long pairs_end = n - n % 2;
            if (pairs_end > 0) {
                // The filter's histories in arrays of the stretch's own: kept
                // in registers through the loop, where the block's were
                // stored back on every pair.
                double xs[Order + 1], ys[Order + 1];
                for (int k = 0; k <= Order; ++k) {
                    xs[k] = xl[k];
                    ys[k] = yl[k];
                }
                const auto filter_here = [&](double x) {
                    return ami::filter_step(x, std::integral_constant<int, Order>{}, b, f, xs, ys);
                };
                double f0 = filter_here(w[0]), f1 = filter_here(w[1]);
                for (long i = 0; i + 2 < pairs_end; i += 2) {
                    const double g0 = filter_here(w[i + 2]), g1 = filter_here(w[i + 3]);
                    _mm_storeu_pd(w + i, first_stage(f0, f1));
                    f0 = g0;
                    f1 = g1;
                }
                for (int k = 0; k <= Order; ++k) {
                    xl[k] = xs[k];
                    yl[k] = ys[k];
                }
                _mm_storeu_pd(w + pairs_end - 2, first_stage(f0, f1));
                // The second stage: the feedback of the last decisions
                // through their delay lines, a stretch of up to kRun steps at
                // a time, out of the dependency chains of the curves.
                for (long at = 0; at < pairs_end; at += kRun) {
                    const long m = pairs_end - at < kRun ? pairs_end - at : kRun;
                    const double *taps = line_taps.step(in_taps, m);
                    const double *tap1 = line_tap1.step(in_tap1, m);
                    double *v = w + at;
                    for (long i = 0; i < m; i += 2)
                        _mm_storeu_pd(v + i,
                                      after_lines(_mm_loadu_pd(v + i), _mm_loadu_pd(tap1 + i),
                                                  _mm_loadu_pd(taps + i)));
                }
            }
            if (pairs_end < n) {
                // The last sample alone, through the same steps in scalar form.
                double x = filter(w[pairs_end]) + offset;
                x = ami::table_value_guessed(x, pre, pre_g) + fix;
                const double taps = *line_taps.step(in_taps, 1);
                const double tap1 = *line_tap1.step(in_tap1, 1);
                x = x + tap1 + taps;
                w[pairs_end] = ami::table_value_guessed(x, post, post_g) + offset;
            }
            done(w, n);
            load();
            start += n;
        }
        for (int k = 0; k <= Order; ++k) {
            xh[k] = xl[k];
            yh[k] = yl[k];
        }
        taps_at = line_taps.store();
        tap1_at = line_tap1.store();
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

// A phase vote, d2i of the product. With decisions of +-1 the product is
// -2, 0 or 2, which d2i returns as they are; anything else takes d2i.
int vote(double change, double edge) {
    const double v = change * edge;
    if (v == 0 || v == 2 || v == -2)
        return static_cast<int>(v);
    return d2i(v);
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
    *cdr.votes += vote(h[1] - h[0], *cdr.edge_decision);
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
// followed by the terminator, which slot 0 holds before the first. The
// edges that waited from earlier calls go first; an edge without room
// waits for the next call, behind those already waiting.
struct ClockTimes {
    double *times;
    long room;
    RxClockCarry &carry;
    long count = 0;

    ClockTimes(double *clock_times, long entries, RxClockCarry &waiting)
        : times(clock_times), room(entries), carry(waiting) {
        if (times == nullptr)
            return;
        while (carry.waiting > 0 && count < room) {
            put(carry.edges[carry.first]);
            carry.first = (carry.first + 1) % RxClockCarry::kCapacity;
            --carry.waiting;
        }
    }

    void put(double t) {
        times[count++] = t;
        times[count] = -1.0;
    }

    void add(double t) {
        if (times == nullptr)
            return; // the host takes no clock times
        if (count < room) {
            put(t); // nothing waits: the room is used before an edge waits
            return;
        }
        if (carry.waiting == RxClockCarry::kCapacity) {
            ++carry.dropped;
            return;
        }
        carry.edges[(carry.first + carry.waiting) % RxClockCarry::kCapacity] = t;
        ++carry.waiting;
    }
};

// The room of the smallest clock_times a host may give (models/clock_room.h),
// in the host's bit time; the model's own N is that time rounded to samples.
// Hosts mostly give every block the same size, so the last size's room is
// kept; the interval and the bit time stay as AMI_Init set them.
long clock_room(long wave_size, double sample_interval, RxClockCarry &carry) {
    if (carry.room_size != wave_size) {
        carry.room = ami_clock::clock_room(wave_size, sample_interval, carry.bit_time);
        carry.room_size = wave_size;
    }
    return carry.room;
}

// After the first lost edge, the report ends with the count of edges lost
// since AMI_Init, so that a user sees why clock times are missing; after the
// first replaced input sample, with the count of those. The report text
// writes them itself; this adds them to a text of the tree writer's, for a
// report longer than that text's room.
char *with_counts(char *report, long long dropped, long long replaced) {
    if (report == nullptr || (dropped <= 0 && replaced <= 0))
        return report;
    const size_t length = std::strlen(report);
    if (length == 0 || report[length - 1] != ')')
        return report;
    char nodes[128];
    int n = 0;
    if (dropped > 0)
        n += std::snprintf(nodes, sizeof nodes, "(clock_times_dropped %lld)", dropped);
    if (replaced > 0)
        n += std::snprintf(nodes + n, sizeof nodes - static_cast<size_t>(n),
                           "(nonfinite_samples_replaced %lld)", replaced);
    n += std::snprintf(nodes + n, sizeof nodes - static_cast<size_t>(n), ")");
    char *grown = static_cast<char *>(std::realloc(report, length + static_cast<size_t>(n)));
    if (grown == nullptr)
        return report; // the report as it was, without the counts
    std::memcpy(grown + length - 1, nodes, static_cast<size_t>(n) + 1);
    return grown;
}

// The number of samples up to and including the next data instant, at
// most `left`. The data countdown falls by one per sample and the instant
// is the first sample at which it is negative, floor(data) + 1 samples on;
// a countdown that does not fall below the samples left (or NaN) has no
// instant among them.
long until_data_instant(double data, long left) {
    if (data < 0)
        return 1;
    if (!(data + 1 < static_cast<double>(left)))
        return left;
    return static_cast<long>(data) + 2;
}

// The clock loop's state, in locals for the block and stored back at its
// end; the record's cells are brought up to date around each data instant,
// which reads and writes them.
struct ClockLoop {
    RxModel &rx;
    ClockTimes &clock;
    int *c;
    const double T, UI, wrap_time, advance;
    double edge, data, p, edge_decision;
    int count_lo, count_hi;
    // The clock phase is reported once per block, so only the last edge
    // instant's is taken modulo the bit, when the loop is stored.
    double phase_time = 0;
    bool phase_moved = false;

    ClockLoop(RxModel &model, ClockTimes &times, int codes[6])
        : rx(model), clock(times), c(codes), T(model.sample_interval),
          UI(model.cdr.spb * model.sample_interval), wrap_time(T * kCounterWrap),
          advance((1 + model.cdr.ref_offset) * model.cdr.spb), edge(*model.cdr.edge_countdown),
          data(*model.cdr.data_countdown), p(*model.cdr.prev_sample),
          edge_decision(*model.cdr.edge_decision), count_lo(*model.cdr.count_lo),
          count_hi(*model.cdr.count_hi) {}

    void store() const {
        const CDR &cdr = rx.cdr;
        *cdr.edge_countdown = edge;
        *cdr.data_countdown = data;
        *cdr.prev_sample = p;
        *cdr.edge_decision = edge_decision;
        *cdr.count_lo = count_lo;
        *cdr.count_hi = count_hi;
        if (phase_moved)
            *cdr.clock_phase = pyx_rx::bit_remainder(phase_time, UI);
    }

    // An edge instant x samples before the sample v (x < 0), whose previous
    // sample is pv, with the data countdown and the sample counter as they
    // stand at v. Returns the next edge countdown.
    double edge_instant(double x, double v, double pv, double data_now, long long lo, int hi) {
        const double t_now = static_cast<double>(hi) * wrap_time + static_cast<double>(lo) * T;
        phase_time = (data_now + 1) * T + t_now;
        phase_moved = true;
        clock.add((x + 1) * T + t_now);
        edge_decision = sign_of((x + 1) * v - x * pv + rx.cdr.feedback * edge_decision);
        return x + advance - 1;
    }

    void data_now(double y, double v, double pv) {
        *rx.cdr.edge_countdown = edge;
        *rx.cdr.edge_decision = edge_decision;
        data_instant(rx, y, v, pv, c);
        edge = *rx.cdr.edge_countdown;
        data = *rx.cdr.data_countdown;
    }

    void count(long samples) {
        // 64 bits: the sum passes 2^31 near the wrap, and long has 32 on i386.
        const long long lo = count_lo + static_cast<long long>(samples);
        count_lo = static_cast<int>(lo % kCounterWrap);
        count_hi += static_cast<int>(lo / kCounterWrap);
    }

    // One sample, its steps as they are defined.
    void sample(double v) {
        const double x = edge;
        edge = x < 0 ? edge_instant(x, v, p, data, count_lo, count_hi) : x - 1;
        const double y = data;
        if (y < 0)
            data_now(y, v, p);
        else
            data = y - 1;
        count(1);
        p = v;
    }

    // The n outputs w of a stretch whose only data instant can be its last
    // sample. Between instants both countdowns fall by one per sample; below
    // 2^51 that subtraction is exact, so k such steps are one subtraction of
    // k and the loop goes from instant to instant. Out of that range each
    // sample takes its own steps.
    void stretch(const double *w, long n) {
        constexpr double kExact = 0x1p50;
        if (!(std::fabs(edge) < kExact && std::fabs(data) < kExact &&
              std::fabs(advance) < 0x1p25)) {
            for (long i = 0; i < n; ++i)
                sample(w[i]);
            return;
        }
        const double data0 = data;
        const auto data_at = [&](long i) {
            return i == 0 ? data0 : data0 - static_cast<double>(i);
        };
        const auto before = [&](long i) { return i == 0 ? p : w[i - 1]; };
        for (long i = 0;;) {
            const long left = n - i;
            const long k = edge < 0                               ? 0
                           : edge + 1 < static_cast<double>(left) ? static_cast<long>(edge) + 1
                                                                  : left;
            if (k == left) {
                edge = left == 0 ? edge : edge - static_cast<double>(left);
                break;
            }
            const long at = i + k;
            const double x = k == 0 ? edge : edge - static_cast<double>(k);
            long long lo = count_lo + static_cast<long long>(at);
            int hi = count_hi;
            if (lo >= kCounterWrap) {
                lo -= kCounterWrap;
                hi += 1;
            }
            edge = edge_instant(x, w[at], before(at), data_at(at), lo, hi);
            i = at + 1;
        }
        const double y = data_at(n - 1);
        if (y < 0)
            data_now(y, w[n - 1], before(n - 1));
        else
            data = y - 1;
        count(n);
        p = w[n - 1];
    }
};

// The receiver's loop over a block. Between two data instants nothing the
// signal path uses changes: the path runs over the samples up to the next
// instant, then the clock loop over its outputs.
template <int Order>
void run_samples(RxModel &rx, double *wave, long wave_size, ClockTimes &clock, int c[6],
                 pyx_rx::SectionForm *sections = nullptr) {
    SignalPath<Order> path(rx);
    const bool filtered = sections != nullptr;
    path.refresh(c, filtered);
    ClockLoop loop(rx, clock, c);
    path.run(
        wave, wave_size,
        [&](long start, long left) {
            const long n = until_data_instant(loop.data, left);
            if (filtered)
                sections->run(wave + start, n, c[0] >= 0 && c[0] < sections->settings ? c[0] : 0);
            return n;
        },
        [&](const double *w, long n) {
            loop.stretch(w, n);
            path.refresh(c, filtered);
        });
    path.store();
    loop.store();
}

// The receiver's filter sets have 3, 6 and 10 sections.
void run_block(RxModel &rx, double *wave, long wave_size, ClockTimes &clock, int c[6]) {
    if (pyx_rx::SectionForm *sections = pyx_rx::section_form(rx)) {
        run_samples<0>(rx, wave, wave_size, clock, c, sections);
        return;
    }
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
    pyx_rx::Instance &instance = pyx_rx::instance_of(*rx);
    int c[6];
    for (int k = 0; k < 6; ++k)
        c[k] = rx->codes[k];
    const int N = rx->cdr.spb;
    // Without a usable bit the receiver passes the waveform through.
    if (wave != nullptr && wave_size > 0 && N > 0) {
        // Before anything reads the block: a NaN or infinity in the filter's
        // history would stay there for good.
        instance.replaced_inputs +=
            ami::hold_nonfinite(wave, static_cast<size_t>(wave_size), instance.held_input);
        ClockTimes clock{clock_times,
                         clock_room(wave_size, rx->sample_interval, instance.clock_carry),
                         instance.clock_carry};
        run_block(*rx, wave, wave_size, clock, c);
    }
    for (int k = 0; k < 6; ++k)
        rx->codes[k] = c[k];
    const double UI = N * rx->sample_interval;
    const int phase_code = N > 0 ? d2i(*rx->cdr.clock_phase / UI * 256) : 0;
    // The taps "1" to "5" are reported negated.
    const pyx_rx::ReportValues values{{phase_code, c[0], -c[1], -c[2], -c[3], -c[4], -c[5]},
                                      instance.clock_carry.dropped,
                                      instance.replaced_inputs};
    pyx_rx::report_adapted(rx, values.leaves);
    rx->params_out_text = pyx_rx::report_text(rx->params_out, values, instance.report, with_counts,
                                              rx->params_out_text);
    if (AMI_parameters_out != nullptr)
        *AMI_parameters_out = rx->params_out_text;
    return 1;
}

} // extern "C"
