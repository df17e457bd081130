// Statistical and time-domain eyes.
#include "link/eye.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ami_link {

namespace {

constexpr int kPdfBins = 4096;
constexpr double kFloor = 1e-300;

// The distribution of sum_k a_k c_k, a_k = +-0.5 with equal odds, on a grid.
struct InterferencePdf {
    double lo, step;
    std::vector<double> p;

    InterferencePdf(const std::vector<double> &cursors) {
        double reach = 0;
        for (double c : cursors)
            reach += 0.5 * std::fabs(c);
        reach = std::max(reach, 1e-12) * 1.01;
        lo = -reach;
        step = 2 * reach / (kPdfBins - 1);
        p.assign(kPdfBins, 0.0);
        p[kPdfBins / 2] = 1.0;
        std::vector<double> next(kPdfBins);
        for (double c : cursors) {
            const double shift = 0.5 * c / step; // bins, may be fractional
            std::fill(next.begin(), next.end(), 0.0);
            for (int sign : {-1, 1}) {
                const double s = sign * shift;
                const int whole = static_cast<int>(std::floor(s));
                const double frac = s - whole;
                for (int i = 0; i < kPdfBins; ++i) {
                    if (p[static_cast<size_t>(i)] == 0)
                        continue;
                    const double mass = 0.5 * p[static_cast<size_t>(i)];
                    const int a = i + whole;
                    if (a >= 0 && a < kPdfBins)
                        next[static_cast<size_t>(a)] += mass * (1 - frac);
                    if (a + 1 >= 0 && a + 1 < kPdfBins)
                        next[static_cast<size_t>(a + 1)] += mass * frac;
                }
            }
            p.swap(next);
        }
    }

    // P(value < x).
    double cdf(double x) const {
        double sum = 0;
        for (int i = 0; i < kPdfBins; ++i) {
            const double v = lo + i * step;
            if (v >= x)
                break;
            sum += p[static_cast<size_t>(i)];
        }
        return sum;
    }

    // The smallest value whose lower tail holds more than `probability`.
    double quantile(double probability) const {
        double sum = 0;
        for (int i = 0; i < kPdfBins; ++i) {
            sum += p[static_cast<size_t>(i)];
            if (sum > probability)
                return lo + i * step;
        }
        return lo + (kPdfBins - 1) * step;
    }
};

} // namespace

double q_function(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

EyeFigures statistical_eye(const std::vector<double> &pulse, int spb, double target_ber) {
    EyeFigures eye;
    const long n = static_cast<long>(pulse.size());
    if (n == 0 || spb <= 0)
        return eye;
    long peak = 0;
    for (long i = 1; i < n; ++i)
        if (std::fabs(pulse[static_cast<size_t>(i)]) > std::fabs(pulse[static_cast<size_t>(peak)]))
            peak = i;
    double best = -1;
    int open = 0;
    for (int j = -spb / 2; j < spb - spb / 2; ++j) {
        const long c = peak + j;
        if (c < 0 || c >= n)
            continue;
        const double main = pulse[static_cast<size_t>(c)];
        std::vector<double> cursors;
        for (long k = c - spb; k >= 0; k -= spb)
            cursors.push_back(pulse[static_cast<size_t>(k)]);
        for (long k = c + spb; k < n; k += spb)
            cursors.push_back(pulse[static_cast<size_t>(k)]);
        // Cursors below 1e-6 of the main one change nothing visible.
        std::vector<double> kept;
        for (double v : cursors)
            if (std::fabs(v) > 1e-6 * std::fabs(main))
                kept.push_back(v);
        const InterferencePdf pdf(kept);
        const double ber = main > 0 ? std::max(pdf.cdf(-0.5 * main), kFloor) : 0.5;
        eye.bathtub.phase_ui.push_back(static_cast<double>(j) / spb);
        eye.bathtub.ber.push_back(ber);
        const double height = main > 0 ? std::max(0.0, main + 2 * pdf.quantile(target_ber)) : 0;
        if (height > 0)
            ++open;
        if (height > best) {
            best = height;
            eye.height = height;
            eye.phase_ui = static_cast<double>(j) / spb;
        }
    }
    eye.width_ui = static_cast<double>(open) / spb;
    return eye;
}

EyeAccumulator::EyeAccumulator(int spb, double sample_interval, double vmax, long ignore_bits)
    : spb_(spb), dt_(sample_interval), ui_(spb * sample_interval), vmax_(vmax),
      ignore_bits_(ignore_bits) {
    density_.assign(static_cast<size_t>(kDensityX) * kDensityY, 0.0);
    one_min_.assign(kPhaseBins, std::numeric_limits<double>::infinity());
    zero_max_.assign(kPhaseBins, -std::numeric_limits<double>::infinity());
    one_sum_.assign(kPhaseBins, 0.0);
    one_sq_.assign(kPhaseBins, 0.0);
    zero_sum_.assign(kPhaseBins, 0.0);
    zero_sq_.assign(kPhaseBins, 0.0);
    ones_.assign(kPhaseBins, 0);
    zeros_.assign(kPhaseBins, 0);
}

void EyeAccumulator::add(const double *v, long n, long first,
                         const std::vector<double> &clock_times) {
    pending_edges_.insert(pending_edges_.end(), clock_times.begin(), clock_times.end());
    size_t next_edge = 0;
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(first + i) * dt_;
        while (next_edge < pending_edges_.size() && pending_edges_[next_edge] <= t) {
            close_bit(pending_edges_[next_edge]);
            ++next_edge;
        }
        if (bit_ >= 0) {
            const double instant = edge_ + ui_ / 2;
            if (!decided_ && t >= instant && previous_t_ >= 0) {
                // Linear interpolation between the samples around the instant.
                const double w = (instant - previous_t_) / dt_;
                decision_v_ = previous_v_ + w * (v[i] - previous_v_);
                decided_ = true;
            }
            bit_samples_.push_back({t, v[i]});
        }
        previous_t_ = t;
        previous_v_ = v[i];
    }
    pending_edges_.erase(pending_edges_.begin(),
                         pending_edges_.begin() + static_cast<long>(next_edge));
}

void EyeAccumulator::close_bit(double next_edge) {
    if (bit_ >= 0 && decided_) {
        const int bit = decision_v_ > 0 ? 1 : 0;
        decisions_.push_back(static_cast<uint8_t>(bit));
        if (bit_ >= ignore_bits_) {
            const double instant = edge_ + ui_ / 2;
            for (const Sample &s : bit_samples_)
                place((s.t - instant) / ui_, s.v, bit);
        }
    }
    ++bit_;
    edge_ = next_edge;
    decided_ = false;
    bit_samples_.clear();
}

void EyeAccumulator::place(double r, double v, int bit) {
    // The picture shows two UI: each sample at r, and one UI over.
    for (double x : {r, r < 0 ? r + 1 : r - 1}) {
        const int ix = static_cast<int>(std::floor((x + 1) / 2 * kDensityX));
        const int iy = static_cast<int>(std::floor((v + vmax_) / (2 * vmax_) * kDensityY));
        if (ix >= 0 && ix < kDensityX && iy >= 0 && iy < kDensityY)
            density_[static_cast<size_t>(ix) * kDensityY + static_cast<size_t>(iy)] += 1;
    }
    const int ip = static_cast<int>(std::floor((r + 0.5) * kPhaseBins));
    if (ip < 0 || ip >= kPhaseBins)
        return;
    const size_t b = static_cast<size_t>(ip);
    if (bit == 1) {
        one_min_[b] = std::min(one_min_[b], v);
        one_sum_[b] += v;
        one_sq_[b] += v * v;
        ++ones_[b];
    } else {
        zero_max_[b] = std::max(zero_max_[b], v);
        zero_sum_[b] += v;
        zero_sq_[b] += v * v;
        ++zeros_[b];
    }
}

EyeFigures EyeAccumulator::figures() const {
    EyeFigures eye;
    std::vector<double> height(kPhaseBins, 0.0);
    for (int b = 0; b < kPhaseBins; ++b) {
        const size_t i = static_cast<size_t>(b);
        const double phase = (b + 0.5) / kPhaseBins - 0.5;
        if (ones_[i] > 0 && zeros_[i] > 0)
            height[i] = std::max(0.0, one_min_[i] - zero_max_[i]);
        double ber = 0.5;
        if (ones_[i] > 1 && zeros_[i] > 1) {
            const double n1 = static_cast<double>(ones_[i]), n0 = static_cast<double>(zeros_[i]);
            const double m1 = one_sum_[i] / n1, m0 = zero_sum_[i] / n0;
            const double s1 = std::sqrt(std::max(one_sq_[i] / n1 - m1 * m1, 1e-30));
            const double s0 = std::sqrt(std::max(zero_sq_[i] / n0 - m0 * m0, 1e-30));
            ber = std::max(0.5 * (q_function(m1 / s1) + q_function(-m0 / s0)), kFloor);
        }
        eye.bathtub.phase_ui.push_back(phase);
        eye.bathtub.ber.push_back(ber);
    }
    // At the data instant, and as far to both sides as the eye stays open.
    const int centre = kPhaseBins / 2;
    eye.height =
        std::min(height[static_cast<size_t>(centre - 1)], height[static_cast<size_t>(centre)]);
    int lo = centre, hi = centre - 1;
    while (lo > 0 && height[static_cast<size_t>(lo - 1)] > 0)
        --lo;
    while (hi + 1 < kPhaseBins && height[static_cast<size_t>(hi + 1)] > 0)
        ++hi;
    eye.width_ui = eye.height > 0 ? static_cast<double>(hi - lo + 1) / kPhaseBins : 0.0;
    return eye;
}

} // namespace ami_link
