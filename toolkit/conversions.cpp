// Impulse, step, pulse and PRBS7 pattern responses, converted into each other.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Orvane_AMI_Model.h"
#include "block_helpers.h"
#include "conversions_internal.h"
#include "lane_sums.h"
#include "prbs7.h"

namespace {

bool usable(int n, int spb) { return n > 0 && spb > 0 && spb <= ami::kMaxPatternSpb; }

} // namespace

namespace ami {

void pulse_to_prbs(double *prbs, const double *pulse, int n, int spb) {
    double symbols[kPrbsBits];
    for (int k = 0; k < kPrbsBits; ++k)
        symbols[k] = 0.5 * kPrbs7[static_cast<size_t>(k)];
    lane_fold(symbols, kPrbsBits, spb, pulse, n, prbs);
}

namespace {

// The continuation beyond one period starts this many bits before the peak.
constexpr int kLeadBits = 12;
// The bit-periodic estimate spans 17 bits: 8 bit periods either side of the
// sample, with the parabolic weight w(x) = 1 - x^2 / D, D = (17 spb / 2)^2.
constexpr int kEstimateBits = 17;
constexpr int kEstimateHalf = kEstimateBits / 2;
// The tail level is the mean of the last 16 bit periods.
constexpr int kTailBits = 16;

// c[i] = sum_k weight_k * prbs[(i + k spb) mod L]: the correlation of one
// period with the pattern's own weights.
std::vector<double> correlate(const double *prbs, int spb) {
    const int length = kPrbsBits * spb;
    std::vector<double> c(static_cast<size_t>(length), 0.0);
    for (int k = 0; k < kPrbsBits; ++k) {
        const int weight = kPrbs7[static_cast<size_t>(k)];
        int at = k * spb;
        for (int i = 0; i < length; ++i) {
            c[static_cast<size_t>(i)] += weight * prbs[at];
            if (++at == length)
                at = 0;
        }
    }
    return c;
}

// Undoes the correlation for the first min(n, L) samples: the pattern's
// periodic autocorrelation is 127 at lag 0 and -1 elsewhere.
void invert(double *pulse, const std::vector<double> &c, int n, int spb) {
    const int length = kPrbsBits * spb;
    const int folded = n < length ? n : length;
    for (int i = 0; i < folded; ++i) {
        double others = 0.0;
        int at = i;
        for (int m = 1; m < kPrbsBits; ++m) {
            at += spb;
            if (at >= length)
                at -= length;
            others += c[static_cast<size_t>(at)];
        }
        pulse[i] = c[static_cast<size_t>(i)] / 32 + (1.0 / 64) * others;
    }
}

// Fills samples L .. n-1 of a pulse longer than one period. Returns where
// the pulse repeats bit by bit from on to its end (pulse[j] = pulse[j +
// spb]), n if nowhere.
int continue_period(double *pulse, int n, int spb, bool continue_from_peak) {
    const int length = kPrbsBits * spb;
    if (!continue_from_peak) {
        for (int j = length; j < n; ++j)
            pulse[j] = pulse[length - 1];
        return length;
    }
    const int peak = first_largest_magnitude(pulse, length);
    if (peak <= kLeadBits * spb) {
        for (int j = length; j < n; ++j)
            pulse[j] = pulse[length - spb + j % spb];
        return length;
    }
    const int r = peak - kLeadBits * spb;
    for (int t = 0; t < r; ++t)
        pulse[(length + t) % n] = pulse[t % n];
    // Outside the window [r, L + r) the bit period that begins at r repeats,
    // aligned to r, so the continued pulse has no step.
    for (long long j = length + r; j < static_cast<long long>(n) + r; ++j)
        pulse[j % n] = pulse[r + static_cast<int>((j - r) % spb)];
    return length + r < n ? length + r : n;
}

// Lane sums over outputs [from, to) whose terms reach `back` samples before
// the output and no further than the pulse's end; where an output's terms
// and those of the output a bit earlier all lie where the pulse repeats bit
// by bit (from `repeats` on), the two sums are of the same values in the
// same order, so the earlier one is copied.
void repeating_sums(const double *w, int terms, long stride, const double *pulse, long from,
                    long to, long back, int spb, long repeats, double *out) {
    long computed_to = repeats + back + spb; // the first output that is a copy
    computed_to = computed_to < from ? from : computed_to > to ? to : computed_to;
    if (computed_to > from)
        lane_sums(w, terms, stride, pulse + (from - back), computed_to - from, out + from);
    for (long i = computed_to; i < to; ++i)
        out[i] = out[i - spb];
}

// e[i]: the weighted mean over the bit-spaced samples around i less the
// weighted mean over every sample of the same span, both circular; written
// to e, which may be bit_sums. The pulse repeats bit by bit from `repeats`
// on (n: nowhere).
void bit_periodic_estimate(const double *pulse, int n, int spb, int repeats, double *e,
                           double *bit_sums, double *all_sums) {
    const int h = kEstimateBits * spb / 2;
    const double d =
        static_cast<double>(static_cast<long long>(kEstimateBits * kEstimateBits) * spb * spb / 4);
    auto w = [d](long long x) { return 1 - static_cast<double>(x) * static_cast<double>(x) / d; };
    const int span = 2 * h - 1; // x from 1 - h to h - 1
    std::vector<double> window(static_cast<size_t>(span > 0 ? span : 0));
    double w1 = 0.0;
    for (int k = 0; k < span; ++k) {
        window[static_cast<size_t>(k)] = w(k + 1 - h);
        w1 += window[static_cast<size_t>(k)];
    }
    double bit_weights[kEstimateBits];
    double w2 = 0.0;
    for (int m = -kEstimateHalf; m <= kEstimateHalf; ++m) {
        bit_weights[m + kEstimateHalf] = w(static_cast<long long>(m) * spb);
        w2 += bit_weights[m + kEstimateHalf];
    }
    // Both sums of the outputs whose spans need no wrap, in lanes; the
    // others one by one, wrapping.
    const long bits_from = static_cast<long>(kEstimateHalf) * spb;
    const long bits_to = static_cast<long>(n) - bits_from; // exclusive
    if (bits_to > bits_from)
        repeating_sums(bit_weights, kEstimateBits, spb, pulse, bits_from, bits_to, bits_from, spb,
                       repeats, bit_sums);
    const long all_from = h - 1, all_to = static_cast<long>(n) - h + 1;
    if (span > 0 && all_to > all_from)
        repeating_sums(window.data(), span, 1, pulse, all_from, all_to, all_from, spb, repeats,
                       all_sums);
    for (int i = 0; i < n; ++i) {
        double bits = 0.0;
        if (i >= bits_from && i < bits_to) {
            bits = bit_sums[i];
        } else {
            for (int m = -kEstimateHalf; m <= kEstimateHalf; ++m)
                bits += bit_weights[m + kEstimateHalf] *
                        pulse[wrap(i + static_cast<long long>(m) * spb, n)];
        }
        double all = 0.0;
        if (span > 0 && i >= all_from && i < all_to) {
            all = all_sums[i];
        } else {
            int at = wrap(static_cast<long long>(i) + 1 - h, n);
            for (int k = 0; k < span; ++k) {
                all += window[static_cast<size_t>(k)] * pulse[at];
                if (++at == n)
                    at = 0;
            }
        }
        e[i] = (1 / w2) * bits - (1 / w1) * all;
    }
}

// The mean of the last kTailBits bit periods (all of a shorter pulse).
double tail_level(const double *pulse, int n, int spb) {
    const long long tail_wanted = static_cast<long long>(kTailBits) * spb;
    const int tail = tail_wanted < n ? static_cast<int>(tail_wanted) : n;
    double sum = 0.0;
    for (int i = n - tail; i < n; ++i)
        sum += pulse[i];
    return sum / tail;
}

} // namespace

void prbs_to_pulse(double *pulse, const double *prbs, int n, int spb, bool continue_from_peak,
                   PatternWork &work) {
    invert(pulse, correlate(prbs, spb), n, spb);
    const int repeats =
        n > kPrbsBits * spb ? continue_period(pulse, n, spb, continue_from_peak) : n;
    const size_t length = static_cast<size_t>(n);
    double *e = work.bit_sums.at_least(length);
    bit_periodic_estimate(pulse, n, spb, repeats, e, e, work.all_sums.at_least(length));
    const double mu = tail_level(pulse, n, spb);
    for (int i = 0; i < n; ++i)
        pulse[i] = pulse[i] - (e[i] + mu);
}

void prbs_to_pulse(double *pulse, const double *prbs, int n, int spb, bool continue_from_peak) {
    PatternWork work;
    prbs_to_pulse(pulse, prbs, n, spb, continue_from_peak, work);
}

void impulse_to_pattern(double *prbs, const double *impulse, int n, int spb, double dt,
                        PatternWork &work) {
    if (!usable(n, spb))
        return;
    double *pulse = work.pulse.at_least(static_cast<size_t>(n));
    I2P(pulse, impulse, n, spb, dt);
    pulse_to_prbs(prbs, pulse, n, spb);
}

void pattern_to_impulse(double *impulse, const double *prbs, int n, int spb, double dt,
                        PatternWork &work) {
    if (!usable(n, spb))
        return;
    double *pulse = work.pulse.at_least(static_cast<size_t>(n));
    prbs_to_pulse(pulse, prbs, n, spb, AMI_LP64 != 0, work);
    double *step = work.step.at_least(2 * static_cast<size_t>(n));
    pulse_to_step(step, pulse, n, spb);
    S2I(impulse, step, n, dt);
}

void impulse_to_pattern(double *prbs, const double *impulse, int n, int spb, double dt) {
    PatternWork work;
    impulse_to_pattern(prbs, impulse, n, spb, dt, work);
}

void pattern_to_impulse(double *impulse, const double *prbs, int n, int spb, double dt) {
    PatternWork work;
    pattern_to_impulse(impulse, prbs, n, spb, dt, work);
}

void impulse_to_pulse(double *pulse, const double *impulse, int spb, double dt, int from, int to) {
    // The first spb - 1 outputs have fewer terms; from then on each sums
    // spb samples, newest first, in lanes.
    const int partial = to < spb - 1 ? to : spb - 1;
    for (int i = from; i < partial; ++i) {
        double sum = 0.0;
        for (int k = i; k >= 0; --k)
            sum += impulse[k];
        pulse[i] = dt * sum;
    }
    const int full = from > partial ? from : partial;
    if (to > full) {
        lane_sums(nullptr, spb, -1, impulse + full, to - full, pulse + full);
        for (int i = full; i < to; ++i)
            pulse[i] = dt * pulse[i];
    }
}

void pulse_to_step(double *step, const double *pulse, int n, int spb) {
    for (int i = 0; i < n; ++i)
        step[i] = pulse[0];
    // The sum of bit-shifted pulses, oldest term first, as a running sum.
    double *tail = step + n;
    for (int i = 0; i < n; ++i)
        tail[i] = i >= spb ? tail[i - spb] + pulse[i] : pulse[i];
}

} // namespace ami

extern "C" {

AMI_EXPORT void I2S(double *step, const double *impulse, int n, double dt) noexcept {
    if (n <= 0)
        return;
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        total += impulse[i];
    const double half = dt * total / 2;
    double running = 0.0;
    for (int i = 0; i < n; ++i) {
        step[i] = 0.0 - half;
        step[n + i] = dt * running - half;
        running += impulse[i];
    }
}

AMI_EXPORT void I2P(double *pulse, const double *impulse, int n, int spb, double dt) noexcept {
    if (!usable(n, spb))
        return;
    ami::impulse_to_pulse(pulse, impulse, spb, dt, 0, n);
}

AMI_EXPORT void S2I(double *impulse, const double *step, int n, double dt) noexcept {
    if (n <= 0)
        return;
    const double *s = step + n;
    auto at = [s, n](int k) { return s[k < 0 ? 0 : (k > n - 1 ? n - 1 : k)]; };
    for (int i = 0; i < n; ++i)
        impulse[i] = (0.59 * (at(i + 1) - at(i - 1)) - 0.03 * (at(i + 3) - at(i - 3))) / dt;
}

AMI_EXPORT void P2I(double *impulse, const double *pulse, int n, int spb, double dt) noexcept {
    if (!usable(n, spb))
        return;
    ami::zeros_on_failure(impulse, n, [&] {
        std::vector<double> step(2 * static_cast<size_t>(n));
        ami::pulse_to_step(step.data(), pulse, n, spb);
        S2I(impulse, step.data(), n, dt);
    });
}

AMI_EXPORT void I2PRBS(double *prbs, const double *impulse, int n, int spb, double dt) noexcept {
    if (!usable(n, spb))
        return;
    ami::zeros_on_failure(prbs, ami::kPrbsBits * spb,
                          [&] { ami::impulse_to_pattern(prbs, impulse, n, spb, dt); });
}

AMI_EXPORT void PRBS2I(double *impulse, const double *prbs, int n, int spb, double dt) noexcept {
    if (!usable(n, spb))
        return;
    ami::zeros_on_failure(impulse, n, [&] { ami::pattern_to_impulse(impulse, prbs, n, spb, dt); });
}

AMI_EXPORT void I2PRBS7(double **prbs_out, const double *impulse, int n, int spb, int *length_out,
                        int *offset_out, double dt) noexcept {
    if (prbs_out != nullptr)
        *prbs_out = nullptr;
    if (length_out != nullptr)
        *length_out = 0;
    if (offset_out != nullptr)
        *offset_out = 0;
    if (!usable(n, spb) || prbs_out == nullptr || length_out == nullptr || offset_out == nullptr)
        return;
    int offset = ami::first_largest_magnitude(impulse, n);
    if (offset > 8 * spb)
        offset -= 4 * spb;
    *offset_out = offset;
    double *rotated = ami::zeros<double>(n);
    const int length = ami::kPrbsBits * spb;
    double *buffer =
        static_cast<double *>(std::malloc(3 * static_cast<size_t>(length) * sizeof(double)));
    if (rotated == nullptr || buffer == nullptr) {
        std::free(rotated);
        std::free(buffer);
        return;
    }
    for (int i = 0; i < n; ++i)
        rotated[i] = impulse[(n - offset + i) % n];
    *length_out = 3 * length;
    I2PRBS(buffer, rotated, n, spb, dt);
    std::free(rotated);
    std::memcpy(buffer + length, buffer, static_cast<size_t>(length) * sizeof(double));
    std::memcpy(buffer + 2 * length, buffer, static_cast<size_t>(length) * sizeof(double));
    *prbs_out = buffer;
}

AMI_EXPORT void PRBS72I(double *impulse, double **prbs_io, int n, int spb, const int *offset,
                        double dt) noexcept {
    if (prbs_io == nullptr || *prbs_io == nullptr)
        return;
    if (usable(n, spb) && offset != nullptr) {
        const int length = ami::kPrbsBits * spb;
        double *work = ami::zeros<double>(n);
        if (work != nullptr)
            PRBS2I(work, *prbs_io + length, n, spb, dt);
        for (int i = 0; i < n; ++i)
            impulse[i] =
                work != nullptr ? work[ami::wrap(static_cast<long long>(*offset) + i, n)] : 0.0;
        std::free(work);
    }
    std::free(*prbs_io);
}

#if AMI_LP64
AMI_EXPORT void P2PRBS(double *prbs, const double *pulse, int n, int spb, double) noexcept {
    if (!usable(n, spb))
        return;
    ami::pulse_to_prbs(prbs, pulse, n, spb);
}

AMI_EXPORT void PRBS2P(double *pulse, const double *prbs, int n, int spb, double) noexcept {
    if (!usable(n, spb))
        return;
    ami::zeros_on_failure(pulse, n, [&] { ami::prbs_to_pulse(pulse, prbs, n, spb, true); });
}
#endif

} // extern "C"
