// The receiver's AMI_Init: parameters, blocks, the peaking-filter setting
// search, the impulse response through the receiver, and the hand-over of
// the settled codes and clock phase to the waveform loop.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include "../../toolkit/block_helpers.h"
#include "../../toolkit/conversions_internal.h"
#include "../../toolkit/delay_length.h"
#include "../float_mode.h"
#include "../init_handle.h"
#include "../message_scratch.h"
#include "../nonfinite_input.h"
#include "Pyx_Tessaron_Rx.h"
#include "rx_constants.h"
#include "rx_parameters.h"
#include "rx_record.h"

namespace {

using pyx_rx::Parameters;
using Buffer = std::vector<double>;

char kNoHandleMessage[] = "**Error** AMI_memory_handle is null: the receiver was not "
                          "initialised.\n";
char kNoMemoryMessage[] = "**Error** Out of memory: the receiver was not initialised; its "
                          "AMI_GetWave passes the waveform through unchanged.\n";

// The conversions' stated limits: S2I needs 6 samples, the pattern tail
// level 16 bits; and the step response (2 row_size) must fit an int.
constexpr int kMinSamples = 6;
constexpr int kMinBits = 16;
constexpr long kMaxRow = INT_MAX / 2;

bool is_auto_or_adapt(ControlMode m) { return m == Auto || m == Adapt; }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The working values of one AMI_Init call.
struct Init {
    RxModel *rx;
    Parameters p;
    int samples_per_bit = 0;
    int row = 0;           // row_size, when it is usable
    int columns = 1;       // the through channel and the aggressors
    int setting = 0;       // the peaking-filter setting in force
    int offset_code = 0;   // the offset-cancellation code
    int tap_codes[4] = {}; // feedback taps 1 to 4, working sign
    double sample_interval = 0;

    double offset() const { return p.offset; }
    // What the first curve's output gets added: the offset code's
    // correction and the offset, as one quantity.
    double correction() const { return offset_code * p.mju + p.offset; }
};

// The pattern's symbols are +-0.5 (as the pattern conversion weighs them),
// so the search samples the pulse of half a unit step.
constexpr double kSymbolLevel = 0.5;
// A code's feedback in the response is an impulse of area twice the code
// times Mju: the impulse-mode DFE's taps read back as codes at half their
// size in Mju, and the codes go back in at twice.
constexpr double kFeedbackSwing = 2;

void add(double *v, int n, double amount) {
    for (int i = 0; i < n; ++i)
        v[i] = v[i] + amount;
}

// ---- setting search -------------------------------------------------------

// Samples per piece of the search's pulse: its steps run a piece at a time
// while the piece is in cache, each sample getting the operations the
// whole-response steps would give it.
constexpr int kPiece = 2048;

// The largest magnitude of v[0 .. count), NaNs passed over; -1 for a piece
// of NaNs only. Comparisons only, so the order does not matter.
double largest_magnitude(const double *v, int count) {
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d a = _mm_set1_pd(-1.0), b = a;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // max(x, m) is x > m ? x : m, so a NaN x leaves m as it was.
        a = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(v + i)), a);
        b = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(v + i + 2)), b);
    }
    double lanes[4];
    _mm_storeu_pd(lanes, a);
    _mm_storeu_pd(lanes + 2, b);
    double largest = -1.0;
    for (const double x : lanes)
        largest = x > largest ? x : largest;
    for (; i < count; ++i)
        largest = std::fabs(v[i]) > largest ? std::fabs(v[i]) : largest;
    return largest;
}

// The distance from the target level of the sampled pulse of a setting's
// filtered response.
double distance_of(const Init &w, const double *filtered, double *pulse) {
    RxModel *rx = w.rx;
    const int n = w.row, N = w.samples_per_bit;
    const double correction = w.correction();
    // The pulse behind the first curve, and the first sample of the largest
    // magnitude in it.
    int m = 0;
    double largest = 0;
    for (int from = 0; from < n; from += kPiece) {
        const int to = n - from > kPiece ? from + kPiece : n;
        double *v = pulse + from;
        const int count = to - from;
        if (N <= ami::kMaxPatternSpb) // as I2P, which leaves the pulse as it was beyond
            ami::impulse_to_pulse(pulse, filtered, N, w.sample_interval, from, to);
        for (int i = 0; i < count; ++i)
            v[i] = v[i] * kSymbolLevel + w.offset();
        ApplyTable(v, count, rx->pre_table, v);
        add(v, count, correction);
        if (from == 0)
            largest = std::fabs(v[0]);
        // A later sample wins only when strictly larger: the winner is the
        // first sample of the piece's largest magnitude, if that beats the
        // earlier pieces' (a NaN never wins).
        const double piece_largest = largest_magnitude(v, count);
        if (piece_largest > largest) {
            largest = piece_largest;
            int i = 0;
            while (!(std::fabs(v[i]) == piece_largest))
                ++i;
            m = from + i;
        }
    }
    if (rx->cdr.mode == Off || rx->cdr.mode == Fixed) {
        // The start of the bit that holds m, plus the given phase; a sample
        // past the pulse response reads its last sample.
        const long long at =
            static_cast<long long>(m / N) * N + d2i(static_cast<double>(w.p.phase_out) * N / 256);
        m = at < n ? static_cast<int>(at) : n - 1;
    }
    // Only sample m passes the second curve: the curve acts sample by sample.
    double sampled = 0;
    ApplyTable(pulse + m, 1, rx->post_table, &sampled);
    sampled = sampled + w.offset();
    // The path added the offset three times (before the first curve, with
    // its correction, after the second): the sample is judged without them.
    const double v = sampled - 3 * w.offset();
    return std::fabs(v - w.p.vref - pyx_rx::kHysteresis);
}

// Settings filtered at once, one per AVX2 lane.
constexpr int kLaneSettings = 4;
static_assert(pyx_rx::kSettings % kLaneSettings == 0);
// The filter orders the lanes take.
constexpr int kLaneOrders = 4;

// The expanded recursion of settings s0 .. s0 + 3 from rest over column 0,
// one setting per lane: each lane's operations and their order are those
// of the scalar recursion (the input history is the same for all lanes).
template <int N>
__attribute__((target("avx2"))) void filter_settings(const PeakingFilter &f, const double *in,
                                                     int n, int s0, double *const *out) {
    __m256d b[N + 1], fb[N], yh[N + 1];
    double v[kLaneSettings];
    for (int k = 0; k <= N; ++k) {
        for (int t = 0; t < kLaneSettings; ++t)
            v[t] = f.num[s0 + t][k];
        b[k] = _mm256_loadu_pd(v);
        yh[k] = _mm256_setzero_pd();
    }
    for (int k = 0; k < N; ++k) {
        for (int t = 0; t < kLaneSettings; ++t)
            v[t] = f.fbk[s0 + t][k];
        fb[k] = _mm256_loadu_pd(v);
    }
    double xh[N + 1] = {};
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        for (int k = N; k >= 1; --k)
            yh[k] = yh[k - 1];
        __m256d acc = _mm256_mul_pd(b[0], _mm256_set1_pd(x));
        for (int k = N; k >= 1; --k) {
            acc = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b[k], _mm256_set1_pd(xh[k - 1])),
                                              _mm256_mul_pd(fb[k - 1], yh[k])),
                                acc);
            xh[k] = xh[k - 1];
        }
        xh[0] = x;
        yh[0] = acc;
        double lanes[kLaneSettings];
        _mm256_storeu_pd(lanes, acc);
        for (int t = 0; t < kLaneSettings; ++t)
            out[t][i] = lanes[t];
    }
}

using SettingsFilter = void (*)(const PeakingFilter &, const double *, int, int, double *const *);

// The lanes' filter for this receiver, or null where the scalar filter runs:
// no AVX2, the sum of sections in place of the recursion, or an order the
// lanes do not take.
SettingsFilter lane_filter(const RxModel &rx) {
    __builtin_cpu_init();
    const int order = rx.ctle.ncoef - 1;
    if (!__builtin_cpu_supports("avx2") || pyx_rx::section_form(rx) != nullptr ||
        rx.ctle.nsettings != pyx_rx::kSettings || order < 1 || order > kLaneOrders)
        return nullptr;
    constexpr SettingsFilter kByOrder[kLaneOrders] = {&filter_settings<1>, &filter_settings<2>,
                                                      &filter_settings<3>, &filter_settings<4>};
    return kByOrder[order - 1];
}

// The lowest setting whose distance is below every other and below 1.0;
// setting 0 when none is.
int search_setting(const Init &w, const double *column0, ami::PatternWork &work) {
    const size_t n = static_cast<size_t>(w.row);
    double *pulse = work.bit_sums.at_least(n);
    if (w.samples_per_bit > ami::kMaxPatternSpb) // no pulse: the steps see zeros
        std::fill(pulse, pulse + n, 0.0);
    // The passes' other buffers hold the filtered responses until then.
    double *step = work.step.at_least(2 * n);
    double *const filtered[kLaneSettings] = {work.all_sums.at_least(n), work.pulse.at_least(n),
                                             step, step + n};
    RxModel &rx = *w.rx;
    const SettingsFilter lanes = lane_filter(rx);
    double best = 1.0;
    int best_setting = 0;
    for (int s0 = 0; s0 < pyx_rx::kSettings; s0 += kLaneSettings) {
        if (lanes != nullptr)
            lanes(rx.ctle, column0, w.row, s0, filtered);
        for (int t = 0; t < kLaneSettings; ++t) {
            if (lanes == nullptr)
                pyx_rx::apply_filter(rx, column0, w.row, s0 + t, filtered[t]);
            const double distance = distance_of(w, filtered[t], pulse);
            if (distance < best) {
                best = distance;
                best_setting = s0 + t;
            }
        }
    }
    // As the scalar filter leaves its histories: at rest.
    if (lanes != nullptr)
        for (int k = 0; k < rx.ctle.ncoef; ++k)
            rx.ctle.peak_in[k] = rx.ctle.peak_out[k] = 0.0;
    return best_setting;
}

// ---- impulse steps --------------------------------------------------------

void filter_columns(const Init &w, double *matrix) {
    for (int c = 0; c < w.columns; ++c) {
        double *column = matrix + static_cast<size_t>(c) * static_cast<size_t>(w.row);
        pyx_rx::apply_filter(*w.rx, column, w.row, w.setting, column);
    }
}

// Column 0 behind the first amplifier curve, by way of its step response.
void step_domain_pass(const Init &w, const double *column0, double *response, double *step) {
    const int n = w.row;
    I2S(step, column0, n, w.sample_interval);
    add(step, 2 * n, w.offset());
    ApplyTable(step, 2 * n, w.rx->pre_table, step);
    add(step, 2 * n, w.correction());
    S2I(response, step, n, w.sample_interval);
}

// The feedback codes from the response behind the first curve.
// Tap 1 only ever cancels, so its code stays at or below 0.
void compute_taps(Init &w, double *response) {
    RxModel *rx = w.rx;
    ApplyDFE(response, w.row, rx->dfe, 1, w.sample_interval, rx->cdr.history, response);
    for (int k = 0; k < 4; ++k) {
        const int code = d2i(rx->dfe.taps[k] / w.p.mju / kFeedbackSwing);
        const int limit = pyx_rx::kTapLimit[k + 1];
        w.tap_codes[k] = clamp(code, -limit, k == 0 ? 0 : limit);
    }
}

// The clock starts at the peak of the response behind the first curve (Auto
// and Adapt) or at the given phase (Off and Fixed).
void start_clock(const Init &w, const double *response) {
    const CDR &cdr = w.rx->cdr;
    const int N = w.samples_per_bit;
    if (cdr.mode == Auto || cdr.mode == Adapt) {
        if (response == nullptr)
            return; // no response: the clock keeps its set-up phase
        const int p = ami::first_largest_magnitude(response, w.row);
        const int g = static_cast<int>((static_cast<long long>(p) + N / 2 - 1) % w.row);
        double edge = (g - N / 2) % N;
        // A countdown below -1 would give a negative first clock time: move
        // it on by a whole bit.
        if (edge < -1)
            edge += N;
        *cdr.data_countdown = g % N;
        *cdr.edge_countdown = edge;
        *cdr.clock_phase = (g % N) * w.sample_interval;
        return;
    }
    const int phase = w.p.phase_out;
    *cdr.data_countdown = static_cast<double>(N) * phase / 256;
    *cdr.edge_countdown = static_cast<double>((phase + 128) % 256) * N / 256;
    *cdr.clock_phase = static_cast<double>(phase) / 256 * N * w.sample_interval;
}

// One pattern pass over column 0: three PRBS7 periods of its response, the
// given per-sample steps, and the response back from period `from`.
template <typename Steps>
void pattern_pass(const Init &w, double *column0, Buffer &pattern, ami::PatternWork &work, int from,
                  Steps steps) {
    const int N = w.samples_per_bit;
    const int L = pyx_rx::kPatternBits * N;
    // The conversions that throw when memory runs out: AMI_Init then gives
    // no instance rather than a response of zeros.
    ami::impulse_to_pattern(pattern.data(), column0, w.row, N, w.sample_interval, work);
    std::memcpy(pattern.data() + L, pattern.data(), static_cast<size_t>(L) * sizeof(double));
    std::memcpy(pattern.data() + 2 * L, pattern.data(), static_cast<size_t>(L) * sizeof(double));
    steps(pattern.data(), 3 * L);
    ami::pattern_to_impulse(column0,
                            pattern.data() + static_cast<size_t>(from) * static_cast<size_t>(L),
                            w.row, N, w.sample_interval, work);
}

// Each tap code's feedback as an impulse of area 2 code Mju, from the
// decision half a bit past the peak, as many samples on as the feedback
// path's delay line holds; taps 2 to 4 come one, two and three bits later.
// Positions past the response are dropped.
void add_feedback_impulses(const Init &w, double *column0) {
    const int N = w.samples_per_bit;
    const double T = w.sample_interval;
    const int peak = ami::first_largest_magnitude(column0, w.row);
    const double decision = peak + N / 2;
    const double tap1_delay = ami::delay_line_length(pyx_rx::kTap1Delay, T);
    const double taps_delay = ami::delay_line_length(pyx_rx::kTapsDelay, T);
    const double at[4] = {decision + tap1_delay, decision + taps_delay + N,
                          decision + taps_delay + 2.0 * N, decision + taps_delay + 3.0 * N};
    for (int t = 0; t < 4; ++t)
        if (at[t] < w.row)
            column0[static_cast<size_t>(at[t])] += kFeedbackSwing * w.tap_codes[t] * w.p.mju / T;
}

void clear_loop_state(const Init &w) {
    RxModel *rx = w.rx;
    const double zero = 0.0;
    double out = 0.0;
    ApplyDelay(&zero, 1, rx->dly_tap1, 1, &out);
    ApplyDelay(&zero, 1, rx->dly_taps, 1, &out);
    for (int k = 0; k < rx->cdr.nhist; ++k)
        rx->cdr.history[k] = 0.0;
}

// The through channel through the whole receiver; the crosstalk columns
// through the peaking filter only.
void shape_impulse(Init &w, double *matrix, bool full, ami::PatternWork &work) {
    filter_columns(w, matrix);
    double *column0 = matrix;
    if (!full) {
        start_clock(w, column0);
        clear_loop_state(w);
        return;
    }
    const RxModel *rx = w.rx;
    // The step-domain buffers are done with before the pattern passes take
    // the same storage.
    const size_t row = static_cast<size_t>(w.row);
    double *response = work.pulse.at_least(row), *step = work.step.at_least(2 * row);
    Buffer pattern(3 * static_cast<size_t>(pyx_rx::kPatternBits) *
                   static_cast<size_t>(w.samples_per_bit));
    step_domain_pass(w, column0, response, step);
    if (is_auto_or_adapt(rx->dfe.mode))
        compute_taps(w, response);
    if (rx->dfe.mode == Adapt)
        for (int k = 0; k < 4; ++k)
            w.tap_codes[k] = -w.p.code[k + 1];
    start_clock(w, response);
    const double pre_correction = w.correction();
    pattern_pass(w, column0, pattern, work, 1, [&](double *v, int n) {
        add(v, n, w.offset());
        ApplyTable(v, n, rx->pre_table, v);
        add(v, n, pre_correction);
    });
    add_feedback_impulses(w, column0);
    pattern_pass(w, column0, pattern, work, 2, [&](double *v, int n) {
        ApplyTable(v, n, rx->post_table, v);
        add(v, n, w.offset());
    });
    clear_loop_state(w);
}

// ---- set-up and hand-over -------------------------------------------------

// How much of the impulse response processing the host's arguments allow;
// each shortfall says what it was and what the receiver did.
enum class Shaping { kNone, kFilterOnly, kFull };

Shaping plan_shaping(Init &w, double *matrix, long row_size, long aggressors, double bit_time,
                     ami::MessageScratch &scratch) {
    char **message = &w.rx->message;
    if (w.samples_per_bit == 0) {
        scratch.warn(message,
                     "No usable samples per bit from bit_time %g s and sample_interval %g s: "
                     "impulse response and waveform pass through unchanged.\n\n",
                     bit_time, w.sample_interval);
        return Shaping::kNone;
    }
    if (matrix == nullptr || row_size <= 0) {
        scratch.warn(message, "No impulse response to process (row_size %ld%s).\n\n", row_size,
                     matrix == nullptr ? ", no impulse_matrix" : "");
        return Shaping::kNone;
    }
    if (row_size > kMaxRow) {
        scratch.warn(message,
                     "The impulse response of %ld samples is longer than the receiver can "
                     "process (%ld samples): it is passed through unchanged.\n\n",
                     row_size, kMaxRow);
        return Shaping::kNone;
    }
    w.row = static_cast<int>(row_size);
    w.columns = aggressors > 0 && aggressors < INT_MAX ? static_cast<int>(aggressors) + 1 : 1;
    const long needed = static_cast<long>(kMinBits) * w.samples_per_bit > kMinSamples
                            ? static_cast<long>(kMinBits) * w.samples_per_bit
                            : kMinSamples;
    if (row_size < needed) {
        scratch.warn(message,
                     "The impulse response of %ld samples is shorter than %d bits (%ld samples "
                     "at %d samples per bit): it is equalised with the peaking filter only; the "
                     "amplifier curves, the feedback taps and the pattern passes are "
                     "skipped.\n\n",
                     row_size, kMinBits, needed, w.samples_per_bit);
        return Shaping::kFilterOnly;
    }
    return Shaping::kFull;
}

void hand_over(Init &w) {
    RxModel *rx = w.rx;
    if (rx->vga_mode == Auto || rx->vga_mode == Adapt) {
        // Auto starts the loop from the searched setting, Adapt from the given.
        const int start = rx->vga_mode == Auto ? w.setting : w.p.code[0];
        rx->codes[0] = start;
        rx->dfe.taps[0] = start;
    }
    if (is_auto_or_adapt(rx->dfe.mode))
        for (int k = 0; k < 4; ++k) {
            rx->codes[k + 1] = w.tap_codes[k];
            rx->dfe.taps[k + 1] = w.tap_codes[k];
        }
    if (rx->offset_cancel == 1) {
        rx->codes[5] = w.offset_code;
        rx->dfe.taps[5] = w.offset_code;
    }
    const int reported[4] = {-w.tap_codes[0], -w.tap_codes[1], -w.tap_codes[2], -w.tap_codes[3]};
    pyx_rx::report_settled(rx, w.p.phase_out, w.setting, reported, -w.offset_code);
}

long initialise(RxModel *rx, double *impulse_matrix, long row_size, long aggressors,
                double sample_interval, double bit_time, const char *parameters_in) {
    ami::MessageScratch scratch;
    pyx_rx::read_parameters(rx, parameters_in, scratch);
    Init w{rx, pyx_rx::validated(rx)};
    w.sample_interval = sample_interval;
    w.samples_per_bit = ami::samples_per_bit(bit_time, sample_interval);
    if (!pyx_rx::build_blocks(rx, w.p, w.samples_per_bit, sample_interval, bit_time, scratch))
        return 0;
    w.setting = w.p.code[0];
    for (int k = 0; k < 4; ++k)
        w.tap_codes[k] = -w.p.code[k + 1];
    // The starting offset code: six codes per Mju of offset, against it.
    if (rx->offset_cancel == 1)
        w.offset_code =
            clamp(d2i(-6 * w.p.offset / w.p.mju), -pyx_rx::kOffsetLimit, pyx_rx::kOffsetLimit);

    const Shaping shaping =
        plan_shaping(w, impulse_matrix, row_size, aggressors, bit_time, scratch);
    if (shaping != Shaping::kNone) {
        const size_t row = static_cast<size_t>(w.row);
        size_t first = 0;
        const long long replaced =
            ami::zero_nonfinite(impulse_matrix, row * static_cast<size_t>(w.columns), &first);
        if (replaced > 0)
            scratch.warn(&rx->message,
                         "%lld non-finite values in impulse_matrix (the first at column %zu, row "
                         "%zu) were replaced by 0.\n\n",
                         replaced, first / row, first % row);
        // One set of response-length buffers for the search and the passes:
        // fresh memory is touched once.
        ami::PatternWork work;
        if (rx->vga_mode == Auto || rx->vga_mode == Adapt)
            w.setting = search_setting(w, impulse_matrix, work);
        shape_impulse(w, impulse_matrix, shaping == Shaping::kFull, work);
    } else if (w.samples_per_bit > 0) {
        start_clock(w, nullptr);
    }
    hand_over(w);
    rx->params_out_text = GrowTree(rx->params);
    return rx->params_out_text != nullptr ? 1 : 0;
}

} // namespace

extern "C" {

AMI_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                         double sample_interval, double bit_time, char *AMI_parameters_in,
                         char **AMI_parameters_out, void **AMI_memory_handle, char **msg) noexcept {
    const ami::FlushDenormals flush;
    if (!ami::clear_handle(AMI_memory_handle, msg, kNoHandleMessage))
        return 1;
    RxModel *rx = pyx_rx::new_record();
    bool ready = rx != nullptr && pyx_rx::build_trees(rx);
    try {
        ready = ready && initialise(rx, impulse_matrix, row_size, aggressors, sample_interval,
                                    bit_time, AMI_parameters_in) == 1;
    } catch (...) {
        ready = false; // out of memory for a work buffer
    }
    if (!ready) {
        pyx_rx::release(rx);
        if (msg != nullptr)
            *msg = kNoMemoryMessage;
        return 1;
    }
    *AMI_memory_handle = rx;
    if (AMI_parameters_out != nullptr)
        *AMI_parameters_out = rx->params_out_text;
    if (msg != nullptr)
        *msg = rx->message;
    return 1;
}

} // extern "C"
