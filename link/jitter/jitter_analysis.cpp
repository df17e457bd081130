/*
 * Turns clock edges, bit decisions and waveform crossings into jitter figures. CrossingFinder
 * collects the crossing times from consecutive blocks of samples, and analyse_jitter compares them
 * with an ideal clock fitted to the edges. From those deviations it takes out first the mean of
 * each bit pattern, then the sinusoids that spectral_lines finds, and what remains counts as
 * random. The dual-Dirac fit works beside this on the deviations before anything is taken out.
 * Times are in seconds, and too little data leaves the later figures unset rather than raising an
 * error.
 */
#include "link/jitter/jitter_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "link/eye.h"

namespace ami_link {

namespace {

constexpr int kHistogramBins = 64;
// Bits of the pattern a crossing is grouped by for its data-dependent
// part: the new bit and the four before it.
constexpr int kPatternBits = 5;
// A pattern seen fewer times than this says nothing of its mean.
constexpr long kPatternCounts = 5;
// Dual-Dirac tail points and the fewest values to fit.
constexpr int kTailPoints = 12;
// At 3000 values the fitted tail runs from the 30th value to the 10th from each end; with fewer,
// the two ends of that range would draw together.
constexpr long kDualDiracValues = 3000;

// The root of the mean square about zero, not about the mean: callers pass deviations whose mean
// is already zero or nearly so. Nothing in gives 0.
double rms_of(const std::vector<double> &v) {
    double sum = 0;
    for (double x : v)
        sum += x * x;
    return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

double spread_of(const std::vector<double> &v) {
    if (v.empty())
        return 0;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

Histogram histogram_of(const std::vector<double> &v) {
    Histogram h;
    if (v.empty())
        return h;
    const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
    double lo = *lo_it, hi = *hi_it;
    // Equal values would give bins of no width and a division by zero, so the range is widened to
    // 1 fs about them and they land near the middle.
    if (!(hi > lo)) {
        lo -= 0.5e-15;
        hi += 0.5e-15;
    }
    const double step = (hi - lo) / kHistogramBins;
    h.count.assign(kHistogramBins, 0);
    for (int b = 0; b < kHistogramBins; ++b)
        h.centre.push_back(lo + (b + 0.5) * step);
    // The largest value gives (hi - lo) / step = 64, one past the last bin, and the clamp puts it
    // into bin 63.
    for (double x : v)
        ++h.count[static_cast<size_t>(
            std::clamp(static_cast<int>((x - lo) / step), 0, kHistogramBins - 1))];
    return h;
}

// The least-squares a cos(2 pi f t) + b sin(2 pi f t) + c through the points.
struct Sinusoid {
    double a = 0, b = 0, c = 0;
    // The length of (a, b) does not depend on the phase: a = 3 and b = 4 give 5.
    double amplitude() const { return std::hypot(a, b); }
};
// Builds the normal equations for the basis cos, sin and 1 in a 3 x 4 array whose last column is
// the right-hand side, then solves them. The points need not be evenly spaced, which lets the same
// fit serve the bit grid and the crossings themselves.
Sinusoid fit_sinusoid(const std::vector<double> &t, const std::vector<double> &x, double f) {
    double m[3][4] = {};
    for (size_t i = 0; i < t.size(); ++i) {
        const double w = 2 * std::numbers::pi * f * t[i];
        const double basis[3] = {std::cos(w), std::sin(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                m[r][k] += basis[r] * basis[k];
            m[r][3] += basis[r] * x[i];
        }
    }
    // Gaussian elimination with partial pivoting on the 3 x 3 system.
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        for (int k = 0; k < 4; ++k)
            std::swap(m[col][k], m[pivot][k]);
        // No unique solution, as with no points or with f = 0, where the sine column is all zeros.
        // The answer is then a sinusoid of amplitude 0.
        if (m[col][col] == 0)
            return {};
        // Clearing the column above the pivot as well as below leaves a diagonal matrix, so each
        // unknown is one division at the end.
        for (int r = 0; r < 3; ++r) {
            if (r == col)
                continue;
            const double factor = m[r][col] / m[col][col];
            for (int k = col; k < 4; ++k)
                m[r][k] -= factor * m[col][k];
        }
    }
    return {m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
}

// Takes its own copy because nth_element reorders the values. For an even count it gives the upper
// of the two middle ones: 1, 2, 3, 4 give 3.
double median_of(std::vector<double> v) {
    if (v.empty())
        return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

// The spectrum's floor about each bin: the median of the bins within
// kFloorBins either side (taken every kFloorStride bins, held between), so
// that a spectrum that falls with frequency, as a clock's wander makes it,
// is not taken for lines at its low end.
constexpr size_t kFloorBins = 32, kFloorStride = 8;
// A ratio of amplitudes: a bin must stand more than ten times above its local floor to be taken
// for a line.
constexpr double kLineOverFloor = 10;
// A median hardly moves when a line fills a few of the up to 65 bins in its window, where a mean
// would rise with the line and hide it. The window is cut at both ends of the spectrum: at bin 0
// it holds bins 0 to 32, at bin 40 bins 8 to 72.
std::vector<double> local_floor(const std::vector<double> &amplitude) {
    std::vector<double> floor(amplitude.size(), 0.0);
    for (size_t at = 0; at < amplitude.size(); at += kFloorStride) {
        const size_t lo = at > kFloorBins ? at - kFloorBins : 0;
        const size_t hi = std::min(amplitude.size(), at + kFloorBins + 1);
        const double m = median_of(std::vector<double>(amplitude.begin() + static_cast<long>(lo),
                                                       amplitude.begin() + static_cast<long>(hi)));
        for (size_t k = at; k < std::min(amplitude.size(), at + kFloorStride); ++k)
            floor[k] = m;
    }
    return floor;
}

// The value below which a fraction p of the sorted values lie, linear
// between neighbours.
double quantile_of(const std::vector<double> &sorted, double p) {
    // Sorted value i stands for the fraction (i + 0.5) / n. With 3000 values, p = 0.01 gives 29.5,
    // halfway between values 29 and 30. At least two values are needed, or the clamp below would
    // have its bounds crossed; fractions beyond the ends give the end values.
    const double at = p * static_cast<double>(sorted.size()) - 0.5;
    const long i =
        std::clamp(static_cast<long>(std::floor(at)), 0L, static_cast<long>(sorted.size()) - 2);
    const double w = std::clamp(at - static_cast<double>(i), 0.0, 1.0);
    return sorted[static_cast<size_t>(i)] +
           w * (sorted[static_cast<size_t>(i + 1)] - sorted[static_cast<size_t>(i)]);
}

// Least squares x = intercept + slope u.
void line_fit(const std::vector<double> &u, const std::vector<double> &x, double &intercept,
              double &slope) {
    const double n = static_cast<double>(u.size());
    double su = 0, sx = 0, suu = 0, sux = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        su += u[i];
        sx += x[i];
        suu += u[i] * u[i];
        sux += u[i] * x[i];
    }
    // The divisor is zero when all u are equal, so callers must pass at least two different ones.
    slope = (n * sux - su * sx) / (n * suu - su * su);
    intercept = (sx - slope * su) / n;
}

// The spectra kept for the report and the plot: at most this many points,
// each group's largest (so a line keeps its height).
constexpr size_t kSpectrumPoints = 2048;
Spectrum peak_held(const Spectrum &s) {
    if (s.frequency_hz.size() <= kSpectrumPoints)
        return s;
    Spectrum out;
    // Rounded up so that the limit holds: 5000 points give groups of 3 and 1667 points out.
    const size_t group = (s.frequency_hz.size() + kSpectrumPoints - 1) / kSpectrumPoints;
    for (size_t at = 0; at < s.frequency_hz.size(); at += group) {
        const size_t end = std::min(s.frequency_hz.size(), at + group);
        size_t top = at;
        for (size_t k = at; k < end; ++k)
            if (s.amplitude_s[k] > s.amplitude_s[top])
                top = k;
        // The frequency kept is that of the largest bin, not the middle of the group, so a line
        // stays where it is and the points are not quite evenly spaced.
        out.frequency_hz.push_back(s.frequency_hz[top]);
        out.amplitude_s.push_back(s.amplitude_s[top]);
    }
    return out;
}

} // namespace

// Finds sign changes between neighbouring samples, keeping the last sample so that a crossing
// between two blocks is found too. Crossings are added in rising order of time as long as the
// blocks come in order, and analyse_jitter depends on that order.
void CrossingFinder::add(const double *v, long n, long first) {
    if (has_last_ && first != last_index_ + 1)
        has_last_ = false; // not the samples that follow
    for (long i = 0; i < n; ++i) {
        // Zero counts as not positive, so a sample of exactly 0 is not counted twice. The two
        // samples differ in sign class, so the divisor cannot be zero. From 0.3 at index 9 to -0.1
        // at index 10 the crossing lies at 9 + 0.3 / 0.4 = 9.75 sample intervals.
        if (has_last_ && (last_ > 0) != (v[i] > 0))
            crossings_.push_back((static_cast<double>(last_index_) + last_ / (last_ - v[i])) * dt_);
        last_ = v[i];
        last_index_ = first + i;
        has_last_ = true;
    }
}

// A one-sided spectrum scaled so that a sinusoid centred on a bin reads as its own amplitude. The
// Hann window keeps a strong line from leaking far into other bins. Fewer than 8 values give an
// empty spectrum.
Spectrum amplitude_spectrum(const std::vector<double> &series, double interval) {
    Spectrum s;
    const size_t n = series.size();
    if (n < 8)
        return s;
    double *in = fftw_alloc_real(n);
    // A real series has a symmetric spectrum, so n / 2 + 1 bins hold all of it.
    fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    double window_sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(n));
        in[i] = w * series[i];
        window_sum += w;
    }
    fftw_execute(plan);
    const double df = 1 / (static_cast<double>(n) * interval);
    for (size_t k = 0; k <= n / 2; ++k) {
        s.frequency_hz.push_back(static_cast<double>(k) * df);
        // Dividing by the sum of the window undoes its damping. The factor 2 brings back the half
        // of a sinusoid that lies at the negative frequency; the constant in bin 0 has no such
        // half.
        s.amplitude_s.push_back((k == 0 ? 1.0 : 2.0) * std::hypot(out[k][0], out[k][1]) /
                                window_sum);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return s;
}

// Finds lines one at a time: the bin furthest above its local floor is refined to a frequency
// between the bins, fitted and subtracted, and the spectrum is taken again. Subtracting uncovers
// weaker lines that a strong one hid, and it is why the series is taken by value. It stops after
// `most` lines or when nothing stands out.
std::vector<SpectralLine> spectral_lines(std::vector<double> series, double interval, int most) {
    std::vector<SpectralLine> lines;
    const size_t n = series.size();
    if (n < 64)
        return lines;
    std::vector<double> t(n);
    for (size_t i = 0; i < n; ++i)
        t[i] = static_cast<double>(i) * interval;
    const double df = 1 / (static_cast<double>(n) * interval);
    for (int found = 0; found < most; ++found) {
        const Spectrum s = amplitude_spectrum(series, interval);
        const std::vector<double> floor = local_floor(s.amplitude_s);
        size_t top = 0;
        double best = 0;
        // Bins 0 to 2 are passed over, since the window spreads the constant part and the slowest
        // drift over them. It also keeps the search range below above zero frequency.
        for (size_t k = 3; k < s.amplitude_s.size(); ++k)
            if (floor[k] > 0 && s.amplitude_s[k] / floor[k] > best) {
                best = s.amplitude_s[k] / floor[k];
                top = k;
            }
        // Written so that it also stops when no bin had a usable floor and best is still 0.
        if (!(best > kLineOverFloor))
            break;
        const double bin = static_cast<double>(top);
        // Golden-section search of the fitted amplitude over a bin either side.
        double a = (bin - 1) * df, b = (bin + 1) * df;
        // The golden ratio's 0.618 lets one of the two inner points be used again, so each step
        // costs a single new fit. Forty steps shrink the two-bin range by 0.618^40, to about 1e-8
        // of a bin.
        const double g = 0.5 * (std::sqrt(5.0) - 1);
        double c = b - g * (b - a), d = a + g * (b - a);
        double fc = fit_sinusoid(t, series, c).amplitude();
        double fd = fit_sinusoid(t, series, d).amplitude();
        for (int k = 0; k < 40; ++k) {
            // The larger amplitude tells which part to keep: if c fits better, the peak lies below
            // d, otherwise above c.
            if (fc > fd) {
                b = d;
                d = c;
                fd = fc;
                c = b - g * (b - a);
                fc = fit_sinusoid(t, series, c).amplitude();
            } else {
                a = c;
                c = d;
                fc = fd;
                d = a + g * (b - a);
                fd = fit_sinusoid(t, series, d).amplitude();
            }
        }
        const double f = 0.5 * (a + b);
        const Sinusoid fit = fit_sinusoid(t, series, f);
        lines.push_back({f, fit.amplitude()});
        // The constant of the fit stays in the series; bin 0 is not searched, so it does no harm.
        for (size_t i = 0; i < n; ++i) {
            const double w = 2 * std::numbers::pi * f * t[i];
            series[i] -= fit.a * std::cos(w) + fit.b * std::sin(w);
        }
    }
    // Lines were found by their height over the floor, which need not be the order of their
    // amplitudes.
    std::sort(lines.begin(), lines.end(), [](const SpectralLine &x, const SpectralLine &y) {
        return x.amplitude_s > y.amplitude_s;
    });
    return lines;
}

// Fits a Gaussian to each tail of the distribution. Plotted against u = q_inverse(p), such a tail
// is a straight line: its slope is the random rms and its intercept the mean of that side's
// Gaussian. The distance between the two means is the deterministic part.
DualDirac fit_dual_dirac(std::vector<double> values) {
    DualDirac fit;
    const long n = static_cast<long>(values.size());
    if (n < kDualDiracValues)
        return fit;
    std::sort(values.begin(), values.end());
    // The tail starts at 1 % or at the 300th value from the end, whichever is further out, and
    // stops at the 10th, beyond which single values would sway the fit. With 1e6 values it runs
    // from 3e-4 to 1e-5.
    const double p_high = std::min(1e-2, 300.0 / static_cast<double>(n));
    const double p_low = 10.0 / static_cast<double>(n);
    std::vector<double> u, left, right;
    for (int k = 0; k < kTailPoints; ++k) {
        // Evenly spaced in the logarithm: k = 0 gives p_high, k = 11 gives p_low.
        const double p =
            p_high * std::pow(p_low / p_high, static_cast<double>(k) / (kTailPoints - 1));
        u.push_back(q_inverse(p));
        left.push_back(quantile_of(values, p));
        right.push_back(quantile_of(values, 1 - p));
    }
    double slope_left = 0, slope_right = 0;
    line_fit(u, left, fit.mean_left_s, slope_left);
    line_fit(u, right, fit.mean_right_s, slope_right);
    // The left tail falls as u grows and the right one rises, hence the opposite signs. A slope
    // the wrong way round counts as 0, and the two sides are averaged.
    fit.rj_rms_s = 0.5 * (std::max(0.0, -slope_left) + std::max(0.0, slope_right));
    fit.dj_dd_s = std::max(0.0, fit.mean_right_s - fit.mean_left_s);
    fit.valid = true;
    return fit;
}

// Works in stages that build on each other: clock fit, deviations of the crossings, pattern means,
// periodic lines, the random rest, the tail fit. valid is set at the very end, so an early return
// leaves it as it was, with the figures reached so far filled in. The crossings must be in rising
// order.
JitterFigures analyse_jitter(const std::vector<double> &edges,
                             const std::vector<std::uint8_t> &decisions,
                             const std::vector<double> &crossings, long ignore_bits,
                             double bit_time, double target_ber) {
    JitterFigures j;
    j.ui_s = bit_time;
    j.target_ber = target_ber;
    j.ddj_pattern_bits = kPatternBits;
    const long first = std::max(ignore_bits, 0L);
    const long last = static_cast<long>(edges.size()) - 1;
    if (last - first + 1 < 64)
        return j;
    // The ideal clock: edges[k] ~ t0 + period k, fitted about the centroid.
    double k_mean = 0, t_mean = 0;
    // Working about the means keeps the sums small, so little precision is lost over long runs of
    // edges.
    for (long k = first; k <= last; ++k) {
        k_mean += static_cast<double>(k);
        t_mean += edges[static_cast<size_t>(k)];
    }
    const double count = static_cast<double>(last - first + 1);
    k_mean /= count;
    t_mean /= count;
    double skk = 0, skt = 0;
    for (long k = first; k <= last; ++k) {
        const double dk = static_cast<double>(k) - k_mean;
        skk += dk * dk;
        skt += dk * (edges[static_cast<size_t>(k)] - t_mean);
    }
    const double period = skt / skk;
    // The ideal time of edge k. The slope makes period the measured bit time, which may differ
    // slightly from bit_time.
    const auto ideal = [&](long k) { return t_mean + period * (static_cast<double>(k) - k_mean); };
    j.period_s = period;
    j.clock_edges = last - first + 1;
    std::vector<double> clock_tie;
    for (long k = first; k <= last; ++k)
        clock_tie.push_back(edges[static_cast<size_t>(k)] - ideal(k));
    j.clock_tie_rms_s = rms_of(clock_tie);
    j.clock_tie_pp_s = spread_of(clock_tie);
    j.clock_histogram = histogram_of(clock_tie);
    j.clock_spectrum = peak_held(amplitude_spectrum(clock_tie, period));

    // The data crossings, each at the ideal edge nearest it, with the
    // pattern that led to it.
    const long decided = std::min(static_cast<long>(decisions.size()), last + 1);
    std::vector<double> tie;
    std::vector<long> bit, pattern;
    for (double c : crossings) {
        const long k = std::lround((c - t_mean) / period + k_mean);
        // The pattern reaches back four bits and must stay clear of the ignored ones. Crossings
        // within the ignored bits are not counted as left out, while those just after them or past
        // the last decision are.
        if (k < first + kPatternBits || k >= decided) {
            if (k >= first)
                ++j.crossings_left_out;
            continue;
        }
        if (decisions[static_cast<size_t>(k)] == decisions[static_cast<size_t>(k - 1)]) {
            ++j.crossings_left_out; // a crossing where no bit changed
            continue;
        }
        // The oldest bit becomes the highest: the decisions 0, 1, 1, 0, 1 give 13. For k = 20 they
        // are bits 16 to 20.
        long key = 0;
        for (long b = k - kPatternBits + 1; b <= k; ++b)
            key = 2 * key + decisions[static_cast<size_t>(b)];
        tie.push_back(c - ideal(k));
        bit.push_back(k);
        pattern.push_back(key);
    }
    j.crossings = static_cast<long>(tie.size());
    // The clock figures and the number of crossings are already set and stay so.
    if (tie.size() < 64)
        return j;
    // A constant offset between the crossings and the clock edges is a delay, not jitter, so it is
    // taken out before the figures are made.
    double mean = 0;
    for (double x : tie)
        mean += x;
    mean /= static_cast<double>(tie.size());
    for (double &x : tie)
        x -= mean;
    j.tj_rms_s = rms_of(tie);
    j.tj_pp_s = spread_of(tie);
    j.data_histogram = histogram_of(tie);

    // Data-dependent: each pattern's mean.
    std::map<long, std::pair<double, long>> by_pattern;
    for (size_t i = 0; i < tie.size(); ++i) {
        auto &[sum, n] = by_pattern[pattern[i]];
        sum += tie[i];
        ++n;
    }
    double ddj_lo = 0, ddj_hi = 0;
    bool any = false;
    // Rare patterns are kept out of the peak-to-peak value, as one stray crossing could set its
    // extreme.
    for (const auto &[key, entry] : by_pattern) {
        if (entry.second < kPatternCounts)
            continue;
        const double m = entry.first / static_cast<double>(entry.second);
        ddj_lo = any ? std::min(ddj_lo, m) : m;
        ddj_hi = any ? std::max(ddj_hi, m) : m;
        any = true;
    }
    j.ddj_pp_s = any ? ddj_hi - ddj_lo : 0;
    std::vector<double> residual(tie.size());
    for (size_t i = 0; i < tie.size(); ++i) {
        // Every pattern's mean is taken out here, the rare ones' too, so a pattern seen once
        // leaves a residual of 0.
        const auto &[sum, n] = by_pattern[pattern[i]];
        residual[i] = tie[i] - sum / static_cast<double>(n);
    }

    // Periodic: the residual on the bit grid (bits without a crossing
    // linear between their neighbours; two crossings at one bit averaged),
    // its spectrum and lines; each line then fitted on the crossings
    // themselves and taken out.
    const long k0 = bit.front(), k1 = bit.back();
    std::vector<double> grid(static_cast<size_t>(k1 - k0 + 1), 0.0);
    std::vector<int> held(grid.size(), 0);
    for (size_t i = 0; i < residual.size(); ++i) {
        grid[static_cast<size_t>(bit[i] - k0)] += residual[i];
        ++held[static_cast<size_t>(bit[i] - k0)];
    }
    // Both ends of the grid hold a crossing, so each gap lies between two filled bits. With 1 ps
    // at 4 and 4 ps at 7, bits 5 and 6 get 2 ps and 3 ps.
    long previous = -1;
    for (long g = 0; g < static_cast<long>(grid.size()); ++g) {
        if (held[static_cast<size_t>(g)] == 0)
            continue;
        grid[static_cast<size_t>(g)] /= held[static_cast<size_t>(g)];
        for (long h = previous + 1; previous >= 0 && h < g; ++h) {
            const double w = static_cast<double>(h - previous) / static_cast<double>(g - previous);
            grid[static_cast<size_t>(h)] =
                (1 - w) * grid[static_cast<size_t>(previous)] + w * grid[static_cast<size_t>(g)];
        }
        previous = g;
    }
    j.data_spectrum = peak_held(amplitude_spectrum(grid, period));
    // Counted from k0 in fitted periods, the same time scale the grid has, so that a line's
    // frequency holds for both.
    std::vector<double> times(tie.size());
    for (size_t i = 0; i < tie.size(); ++i)
        times[i] = static_cast<double>(bit[i] - k0) * period;
    // The grid gives the frequencies, but its filled-in values flatten fast lines, so the
    // amplitude is fitted again on the real crossings. Each line is removed before the next fit,
    // the largest first.
    for (const SpectralLine &line : spectral_lines(grid, period)) {
        const Sinusoid fit = fit_sinusoid(times, residual, line.frequency_hz);
        j.periodic.push_back({line.frequency_hz, fit.amplitude()});
        for (size_t i = 0; i < residual.size(); ++i) {
            const double w = 2 * std::numbers::pi * line.frequency_hz * times[i];
            residual[i] -= fit.a * std::cos(w) + fit.b * std::sin(w);
        }
    }
    j.random_rms_s = rms_of(residual);

    // Fitted to the whole deviations rather than the residual, so that pattern and periodic jitter
    // show up as deterministic.
    j.dual_dirac = fit_dual_dirac(tie);
    // Each side adds its own Gaussian tail, hence the 2: with 5 ps between the means, 0.5 ps rms
    // and a q_inverse of 7, the total is 5 + 2 * 7 * 0.5 = 12 ps.
    if (j.dual_dirac.valid)
        j.tj_at_ber_s = j.dual_dirac.dj_dd_s + 2 * q_inverse(target_ber) * j.dual_dirac.rj_rms_s;
    j.valid = true;
    return j;
}

} // namespace ami_link
