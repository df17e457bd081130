// Statistical and time-domain eyes.
#include "link/eye.h"

#include "link/crosstalk/crosstalk_cursors.h"
#include "link/exact_reciprocal.h"
#include "link/interference_step.h"
#include "link/pulse_at.h"
#include "link/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>
#include <utility>

namespace ami_link {

namespace {

constexpr int kPdfBins = 4096;
constexpr double kFloor = 1e-300;

// The counts below the outer tail's ends (see fit_lower_tail).
constexpr double kTailHighCounts = 50, kTailLowCounts = 5;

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
        std::vector<double> next(kPdfBins), scratch;
        for (double c : cursors) {
            const double shift = 0.5 * c / step; // bins, may be fractional
            interference_step(p, shift, next, scratch);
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

// The first index of the largest |pulse|.
long peak_of(const std::vector<double> &pulse) {
    long peak = 0;
    for (long i = 1; i < static_cast<long>(pulse.size()); ++i)
        if (std::fabs(pulse[static_cast<size_t>(i)]) > std::fabs(pulse[static_cast<size_t>(peak)]))
            peak = i;
    return peak;
}

// Where a bang-bang clock recovery settles on this pulse: its edge sample,
// between the bit before and the bit at the peak, sees a transition as
// 0.5 p(t) - 0.5 p(t + T), which crosses zero where the pulse equals itself
// one bit later; the data instant is half a bit after. At the peak itself
// when no such point lies in the bit before it.
double data_instant(const std::vector<double> &pulse, int spb, long peak) {
    const long n = static_cast<long>(pulse.size());
    const auto g = [&](long i) {
        return pulse[static_cast<size_t>(i)] - pulse[static_cast<size_t>(i + spb)];
    };
    for (long i = std::max(0L, peak - spb); i < peak && i + 1 + spb < n; ++i) {
        const double g0 = g(i), g1 = g(i + 1);
        if (g0 < 0 && g1 >= 0)
            return static_cast<double>(i) + g0 / (g0 - g1) + 0.5 * spb;
    }
    return static_cast<double>(peak);
}

// The phases around the data instant whose height is open, from the two
// bins flanking it (bins centre - 1 and centre), in bins.
int open_bins(const std::vector<double> &height, int centre) {
    if (std::min(height[static_cast<size_t>(centre - 1)], height[static_cast<size_t>(centre)]) <= 0)
        return 0;
    int lo = centre - 1, hi = centre;
    while (lo > 0 && height[static_cast<size_t>(lo - 1)] > 0)
        --lo;
    while (hi + 1 < static_cast<int>(height.size()) && height[static_cast<size_t>(hi + 1)] > 0)
        ++hi;
    return hi - lo + 1;
}

// The level below which `want` of a histogram's counts lie, linear within
// its bin; the top of the histogram when fewer do.
double level_below(const long *counts, int bins, double lo, double step, double want) {
    double below = 0;
    for (int i = 0; i < bins; ++i) {
        const double c = static_cast<double>(counts[i]);
        if (below + c >= want && c > 0)
            return lo + (i + (want - below) / c) * step;
        below += c;
    }
    return lo + bins * step;
}

std::vector<BerContour> empty_contours() {
    std::vector<BerContour> contours;
    for (double ber : kContourBers)
        contours.push_back({ber, {}, {}, {}});
    return contours;
}

// The statistical eye's edges at one phase: a one (+0.5 main) with the
// interference's lower quantile at each contour's BER, a zero mirrored.
void add_statistical_contours(std::vector<BerContour> &contours, double phase, double main,
                              const InterferencePdf &pdf) {
    for (BerContour &c : contours) {
        const double edge = 0.5 * main + pdf.quantile(c.ber);
        if (main > 0 && edge > 0) {
            c.phase_ui.push_back(phase);
            c.upper.push_back(edge);
            c.lower.push_back(-edge);
        }
    }
}

// One phase's column of the statistical eye's density: half the
// interference's distribution about +0.5 main, half about -0.5 main, summed
// into rows over [-vmax, vmax).
void add_density_column(EyeDensity &density, double main, const InterferencePdf &pdf) {
    const size_t at = density.p.size();
    density.p.resize(at + static_cast<size_t>(density.rows), 0.0);
    for (int i = 0; i < kPdfBins; ++i) {
        const double mass = 0.5 * pdf.p[static_cast<size_t>(i)];
        if (mass == 0)
            continue;
        for (double level : {0.5 * main, -0.5 * main}) {
            const double v = level + pdf.lo + i * pdf.step;
            const int row = static_cast<int>(
                std::floor((v + density.vmax) / (2 * density.vmax) * density.rows));
            if (row >= 0 && row < density.rows)
                density.p[at + static_cast<size_t>(row)] += mass;
        }
    }
}

// One side's levels at a phase bin: the ones, or the zeros mirrored, as a
// histogram, their count, and the Gaussian fitted to the tail.
struct TailLevels {
    const long *counts;
    long total;
    TailFit fit;
};

// The level below which a fraction p of one side's levels lie: counted
// where at least kTailHighCounts lie below it, the fitted Gaussian's beyond;
// NaN where neither holds.
double tail_level(const TailLevels &side, double p, double lo, double step, int bins) {
    const double want = p * static_cast<double>(side.total);
    if (want >= kTailHighCounts)
        return level_below(side.counts, bins, lo, step, want);
    if (!side.fit.valid)
        return std::nan("");
    return side.fit.mean - q_inverse(p) * side.fit.sigma;
}

// The time-domain eye's edges at one phase bin, where it is open at each
// contour's BER: the ones' lower tail, the zeros' upper tail (their
// mirror's lower tail, negated; its fit's mean already negated).
void add_tail_contours(std::vector<BerContour> &contours, double phase, const TailLevels &ones,
                       TailLevels zeros, double lo, double step) {
    zeros.fit.mean = -zeros.fit.mean;
    for (BerContour &c : contours) {
        const double upper = tail_level(ones, c.ber, lo, step, EyeAccumulator::kLevelBins);
        const double lower = -tail_level(zeros, c.ber, lo, step, EyeAccumulator::kLevelBins);
        if (upper > lower) {
            c.phase_ui.push_back(phase);
            c.upper.push_back(upper);
            c.lower.push_back(lower);
        }
    }
}

// The rows of the statistical picture, and the least probability whose
// levels it must hold.
constexpr int kDensityRows = 256;
constexpr double kDensityReach = 1e-16;

// The picture's columns, over the levels of every phase down to
// kDensityReach (the interference is symmetric about zero), with room.
void fill_density(EyeDensity &density,
                  const std::vector<std::pair<double, InterferencePdf>> &columns) {
    density.rows = kDensityRows;
    double vmax = 0;
    for (const auto &[main, pdf] : columns)
        vmax = std::max(vmax, 0.5 * std::fabs(main) + std::fabs(pdf.quantile(kDensityReach)));
    density.vmax = 1.1 * std::max(vmax, 1e-12);
    for (const auto &[main, pdf] : columns)
        add_density_column(density, main, pdf);
}

// The phases of an impaired eye are taken at quarter samples, fine enough
// that jitter of a few hundredths of a UI is not rounded to whole samples.
constexpr int kSubSteps = 4;
// Gaussian parts reach this many sigma: past 1e-15 on each side.
constexpr double kGaussianReach = 8;
// The levels of an impaired eye, on one grid for every phase.
constexpr int kLevelGrid = 8192;

// Weights on a grid of offsets: `offset` (in grid steps, fractional) split
// linearly between its two neighbours.
void place_weight(std::vector<double> &weights, long centre, double offset, double weight) {
    const double at = static_cast<double>(centre) + offset;
    const long i = static_cast<long>(std::floor(at));
    const double frac = at - static_cast<double>(i);
    if (i >= 0 && i < static_cast<long>(weights.size()))
        weights[static_cast<size_t>(i)] += weight * (1 - frac);
    if (i + 1 >= 0 && i + 1 < static_cast<long>(weights.size()) && frac > 0)
        weights[static_cast<size_t>(i + 1)] += weight * frac;
}

// The convolution of two weight sets centred on their middles.
std::vector<double> convolve_weights(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> out(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != 0)
            for (size_t k = 0; k < b.size(); ++k)
                out[i + k] += a[i] * b[k];
    return out;
}

// P(level < x) for levels v_i = lo + i step with weights w_i, each spread by
// a Gaussian of sigma (a step at sigma 0).
double level_cdf(const std::vector<double> &w, double lo, double step, double sigma, double x) {
    double sum = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == 0)
            continue;
        const double v = lo + static_cast<double>(i) * step;
        if (sigma > 0)
            sum += w[i] * q_function((v - x) / sigma);
        else if (v < x)
            sum += w[i];
    }
    return sum;
}

// The level below which `probability` of the levels lie: the smallest grid
// level whose lower tail holds more at sigma 0, bisection on the smooth
// distribution otherwise.
double level_quantile(const std::vector<double> &w, double lo, double step, double sigma,
                      double probability) {
    if (sigma <= 0) {
        double sum = 0;
        for (size_t i = 0; i < w.size(); ++i) {
            sum += w[i];
            if (sum > probability)
                return lo + static_cast<double>(i) * step;
        }
        return lo + static_cast<double>(w.size() - 1) * step;
    }
    double a = lo - kGaussianReach * sigma;
    double b = lo + static_cast<double>(w.size()) * step + kGaussianReach * sigma;
    for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (a + b);
        (level_cdf(w, lo, step, sigma, mid) > probability ? b : a) = mid;
    }
    return 0.5 * (a + b);
}

// The contours and the picture's column of an impaired eye at one phase,
// from a one's levels (the zeros mirrored): each contour where the ones'
// lower quantile at its BER lies above zero; each row the share of the
// levels, spread by the noise, that falls in it. Worked out from the levels
// alone (so that phases can be worked out side by side), then placed.
struct PictureColumn {
    std::vector<double> edges;
    std::vector<double> below;
};

PictureColumn picture_column(const EyeFigures &eye, const std::vector<double> &w, double lo,
                             double step, double sigma) {
    PictureColumn column;
    for (const BerContour &c : eye.contours)
        column.edges.push_back(level_quantile(w, lo, step, sigma, c.ber));
    const EyeDensity &d = eye.density;
    const double row_step = 2 * d.vmax / d.rows;
    column.below.resize(static_cast<size_t>(d.rows) + 1);
    for (int r = 0; r <= d.rows; ++r)
        column.below[static_cast<size_t>(r)] =
            level_cdf(w, lo, step, sigma, -d.vmax + r * row_step);
    return column;
}

void impaired_picture(EyeFigures &eye, double phase, double main, const PictureColumn &column) {
    for (size_t k = 0; k < eye.contours.size(); ++k) {
        BerContour &c = eye.contours[k];
        const double edge = column.edges[k];
        if (main > 0 && edge > 0) {
            c.phase_ui.push_back(phase);
            c.upper.push_back(edge);
            c.lower.push_back(-edge);
        }
    }
    EyeDensity &d = eye.density;
    d.phase_ui.push_back(phase);
    const size_t at = d.p.size();
    d.p.resize(at + static_cast<size_t>(d.rows), 0.0);
    const std::vector<double> &below = column.below;
    for (int r = 0; r < d.rows; ++r) {
        // A one's share of row r, and a zero's: a one's share of the row
        // mirrored about zero.
        const size_t mirrored = static_cast<size_t>(d.rows - 1 - r);
        d.p[at + static_cast<size_t>(r)] +=
            0.5 * (below[static_cast<size_t>(r) + 1] - below[static_cast<size_t>(r)]);
        d.p[at + mirrored] +=
            0.5 * (below[static_cast<size_t>(r) + 1] - below[static_cast<size_t>(r)]);
    }
}

// f(i) for i in [0, n) on up to `threads` threads, each i on one of them.
template <typename F> void side_by_side(size_t n, unsigned threads, F f) {
    const size_t count = std::min<size_t>(std::max(threads, 1u), n);
    if (count <= 1) {
        for (size_t i = 0; i < n; ++i)
            f(i);
        return;
    }
    std::vector<std::thread> others;
    const auto stripe = [&](size_t first) {
        for (size_t i = first; i < n; i += count)
            f(i);
    };
    for (size_t t = 1; t < count; ++t)
        others.emplace_back(stripe, t);
    stripe(0);
    for (std::thread &t : others)
        t.join();
}

// The statistical eye with noise and jitter: the distribution of a one's
// sampled level (the main cursor's half plus the interference) at every
// quarter sample, mixed at each phase over the jitter's offsets, then read
// with the noise's Gaussian spread.
EyeFigures impaired_eye(const std::vector<double> &pulse, int spb, double target_ber,
                        const std::vector<std::vector<double>> &crosstalk,
                        const StatisticalImpairments &impairments, unsigned threads) {
    EyeFigures eye;
    const long n = static_cast<long>(pulse.size());
    const long peak = peak_of(pulse);
    const double instant = data_instant(pulse, spb, peak);
    eye.phase_ui = (instant - static_cast<double>(peak)) / spb;
    const std::vector<double> offsets = phase_offset_weights(impairments, spb, kSubSteps);
    const long reach = static_cast<long>(offsets.size() / 2);
    const long first = static_cast<long>(-spb / 2) * kSubSteps - reach;
    const long last = static_cast<long>(spb - spb / 2 - 1) * kSubSteps + reach;
    // Each quarter-sample position's main cursor and interference.
    struct Position {
        bool inside = false;
        double main = 0;
        std::vector<double> p;
        double lo = 0, step = 0;
    };
    std::vector<Position> positions(static_cast<size_t>(last - first + 1));
    side_by_side(positions.size(), threads, [&](size_t index) {
        const long u = first + static_cast<long>(index);
        const double c = instant + static_cast<double>(u) / kSubSteps;
        Position &at = positions[index];
        if (c < 0 || c > static_cast<double>(n - 1))
            return;
        at.inside = true;
        at.main = pulse_at(pulse, c);
        std::vector<double> cursors, kept;
        for (double k = c - spb; k >= 0; k -= spb)
            cursors.push_back(pulse_at(pulse, k));
        for (double k = c + spb; k <= static_cast<double>(n - 1); k += spb)
            cursors.push_back(pulse_at(pulse, k));
        add_crosstalk_cursors(crosstalk, c, spb, cursors);
        for (double v : cursors)
            if (std::fabs(v) > 1e-6 * std::fabs(at.main))
                kept.push_back(v);
        InterferencePdf pdf(kept);
        at.p = std::move(pdf.p);
        at.lo = pdf.lo;
        at.step = pdf.step;
    });
    // In the positions' order, as one thread would take it.
    double extent = 1e-12;
    for (const Position &at : positions)
        if (at.inside)
            extent = std::max(extent, 0.5 * std::fabs(at.main) + std::fabs(at.lo));
    extent *= 1.01;
    const double grid_lo = -extent, grid_step = 2 * extent / (kLevelGrid - 1);
    const double sigma = impairments.noise_rms_v;
    eye.best_height = -1;
    eye.contours = empty_contours();
    eye.density.rows = kDensityRows;
    eye.density.vmax = 1.1 * (extent + kGaussianReach * sigma);
    // Each phase worked out on its own, then taken in order.
    struct Phase {
        bool inside = false;
        double main = 0, ber = 0, height = 0;
        PictureColumn column;
    };
    const int j0 = -spb / 2;
    std::vector<Phase> phases(static_cast<size_t>(spb));
    side_by_side(phases.size(), threads, [&](size_t index) {
        const int j = j0 + static_cast<int>(index);
        const double c = instant + j;
        if (c < 0 || c > static_cast<double>(n - 1))
            return;
        Phase &out = phases[index];
        out.inside = true;
        const double main = pulse_at(pulse, c);
        std::vector<double> levels(kLevelGrid, 0.0);
        double held = 0; // the weight of offsets that fall inside the response
        for (long m = 0; m < static_cast<long>(offsets.size()); ++m) {
            const Position &at = positions[static_cast<size_t>(static_cast<long>(j) * kSubSteps +
                                                               m - reach - first)];
            if (offsets[static_cast<size_t>(m)] == 0 || !at.inside)
                continue;
            held += offsets[static_cast<size_t>(m)];
            for (size_t i = 0; i < at.p.size(); ++i)
                if (at.p[i] != 0) {
                    const double v = 0.5 * at.main + at.lo + static_cast<double>(i) * at.step;
                    place_weight(levels, 0, (v - grid_lo) / grid_step,
                                 offsets[static_cast<size_t>(m)] * at.p[i]);
                }
        }
        for (double &w : levels)
            w /= held;
        out.main = main;
        out.ber =
            main > 0 ? std::max(level_cdf(levels, grid_lo, grid_step, sigma, 0.0), kFloor) : 0.5;
        out.column = picture_column(eye, levels, grid_lo, grid_step, sigma);
        out.height =
            main > 0
                ? std::max(0.0, 2 * level_quantile(levels, grid_lo, grid_step, sigma, target_ber))
                : 0;
    });
    std::vector<double> open_phases;
    for (size_t index = 0; index < phases.size(); ++index) {
        const Phase &at = phases[index];
        if (!at.inside)
            continue;
        const int j = j0 + static_cast<int>(index);
        const double phase = static_cast<double>(j) / spb;
        eye.bathtub.phase_ui.push_back(phase);
        eye.bathtub.ber.push_back(at.ber);
        impaired_picture(eye, phase, at.main, at.column);
        if (j == 0)
            eye.height = at.height;
        if (at.height > 0)
            open_phases.push_back(phase);
        if (at.height > eye.best_height) {
            eye.best_height = at.height;
            eye.best_phase_ui = phase;
        }
    }
    eye.best_height = std::max(eye.best_height, 0.0);
    eye.width_ui = static_cast<double>(open_phases.size()) / spb;
    eye.height_at_ber = eye.height;
    eye.width_at_ber_ui = eye.width_ui;
    return eye;
}

// The positions of each phase of the bit at `instant` among the held
// samples, and the whole part of each clamped to [0, top]: truncation
// stands for floor (they agree from 0 up, and below 0 both end at 0), and
// the index fits an int (the samples held are a few bits' worth), so that
// the loop vectorises.
AMI_VECTOR_CLONES void phase_positions(double top, double instant, double ui, double dt,
                                       double held, double *__restrict x, int *__restrict whole) {
    for (int b = 0; b < EyeAccumulator::kPhaseBins; ++b) {
        x[b] = (instant + EyeAccumulator::phase_of_bin(b) * ui) / dt - held;
        whole[b] = static_cast<int>(std::min(std::max(x[b], 0.0), top));
    }
}

// The held samples s interpolated at each phase, as value_at does, from
// phase_positions: the value linear within. Loads one by one, not the
// gathers a vectorised loop would take, which cost more.
void interpolate_phases(const double *__restrict s, double top, double instant, double ui,
                        double dt, double held, double *__restrict v) {
    double x[EyeAccumulator::kPhaseBins];
    int whole[EyeAccumulator::kPhaseBins];
    phase_positions(top, instant, ui, dt, held, x, whole);
    for (int b = 0; b < EyeAccumulator::kPhaseBins; ++b) {
        const int i = whole[b];
        const double w = x[b] - static_cast<double>(i);
        v[b] = s[i] + w * (s[i + 1] - s[i]);
    }
}

// A division by a run's constant d: by d itself, or as a multiply by its
// reciprocal where exact_reciprocal gives one, the same to the bit and
// cheaper.
struct ByDivision {
    double d;
    double operator()(double x) const { return x / d; }
};
struct ByReciprocal {
    double r;
    double operator()(double x) const { return x * r; }
};

// The picture's cell of each of n samples s from sample index `first`
// (a whole number as a double), as one would place them: column
// floor((x + 1) / 2 * kDensityX) for x UI from the instant, row
// floor((v + vmax) / (2 vmax) * kDensityY), and the spare cell past the
// last for a sample outside. Inside, truncation is the floor; NaN falls
// outside as it would. `over_span` divides by 2 vmax.
template <typename Divide>
[[gnu::always_inline]] inline void place_cells(const double *__restrict s, int n, double first,
                                               double dt, double instant, double ui, double vmax,
                                               Divide over_span, uint32_t *__restrict cell) {
    constexpr int nx = EyeAccumulator::kDensityX, ny = EyeAccumulator::kDensityY;
    for (int k = 0; k < n; ++k) {
        const double x = ((first + static_cast<double>(k)) * dt - instant) / ui;
        const double fx = (x + 1) / 2 * nx;
        const double fy = over_span(s[k] + vmax) * ny;
        const bool in = (fx >= 0) & (fx < nx) & (fy >= 0) & (fy < ny);
        const int ix = static_cast<int>(in ? fx : 0.0), iy = static_cast<int>(in ? fy : 0.0);
        cell[k] = static_cast<uint32_t>(in ? ix * ny + iy : nx * ny);
    }
}

// place_cells with 2 vmax's reciprocal when `exact`, else its division.
AMI_VECTOR_CLONES void picture_cells(const double *__restrict s, int n, double first, double dt,
                                     double instant, double ui, double vmax, bool exact,
                                     double reciprocal, uint32_t *__restrict cell) {
    if (exact)
        place_cells(s, n, first, dt, instant, ui, vmax, ByReciprocal{reciprocal}, cell);
    else
        place_cells(s, n, first, dt, instant, ui, vmax, ByDivision{2 * vmax}, cell);
}

// Each phase's level bin, floor((v + vmax) / (2 vmax) * kLevelBins) held
// to the bins: a truncation stands for the floor (the two agree from 0 up,
// and below 0 both end at bin 0).
template <typename Divide>
[[gnu::always_inline]] inline void bin_levels(const double *__restrict v, double vmax,
                                              Divide over_span, int *__restrict level) {
    constexpr int bins = EyeAccumulator::kLevelBins;
    for (int b = 0; b < EyeAccumulator::kPhaseBins; ++b) {
        const double y = over_span(v[b] + vmax) * bins;
        level[b] = y >= 0 ? (y < bins - 1 ? static_cast<int>(y) : bins - 1) : 0;
    }
}

// bin_levels with 2 vmax's reciprocal when `exact`, else its division.
AMI_VECTOR_CLONES void level_bins(const double *__restrict v, double vmax, bool exact,
                                  double reciprocal, int *__restrict level) {
    if (exact)
        bin_levels(v, vmax, ByReciprocal{reciprocal}, level);
    else
        bin_levels(v, vmax, ByDivision{2 * vmax}, level);
}

} // namespace

double q_function(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

double q_inverse(double p) {
    if (!(p > 0))
        return std::numeric_limits<double>::infinity();
    if (!(p < 1))
        return -std::numeric_limits<double>::infinity();
    // Bisection on Q, which falls monotonically; 200 halvings of [-40, 40]
    // reach the last bit of a double.
    double lo = -40, hi = 40;
    for (int i = 0; i < 200 && hi - lo > 1e-15 * std::max(1.0, std::fabs(lo)); ++i) {
        const double mid = 0.5 * (lo + hi);
        (q_function(mid) > p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TailFit fit_lower_tail(const long *counts, int bins, double lo, double step) {
    TailFit fit;
    long total = 0;
    for (int i = 0; i < bins; ++i)
        total += counts[i];
    if (total < kMinTailCounts)
        return fit;
    // The outer tail: from where fifty counts lie below down to where five
    // do, in eight steps even on a log scale. Further in, a link's levels
    // are its patterns' clusters, not the tail that sets a low BER.
    const double p_low = kTailLowCounts / static_cast<double>(total);
    const double p_high = kTailHighCounts / static_cast<double>(total);
    constexpr int kPoints = 8;
    double su = 0, sx = 0, suu = 0, sux = 0;
    for (int k = 0; k < kPoints; ++k) {
        const double p = p_high * std::pow(p_low / p_high, static_cast<double>(k) / (kPoints - 1));
        const double x = level_below(counts, bins, lo, step, p * static_cast<double>(total));
        const double u = -q_inverse(p);
        su += u;
        sx += x;
        suu += u * u;
        sux += u * x;
    }
    const double slope = (kPoints * sux - su * sx) / (kPoints * suu - su * su);
    // A tail narrower than a bin is held at a quarter bin.
    fit.sigma = std::max(slope, 0.25 * step);
    // Through the points' centroid, with the slope held.
    fit.mean = (sx - fit.sigma * su) / kPoints;
    fit.valid = true;
    return fit;
}

std::vector<double> phase_offset_weights(const StatisticalImpairments &impairments, int spb,
                                         int sub_steps) {
    const double steps_per_ui = static_cast<double>(spb) * sub_steps;
    std::vector<double> weights = {1.0};
    // Two Diracs at half the duty-cycle distortion either side.
    if (impairments.dcd_ui > 0) {
        const double half = 0.5 * impairments.dcd_ui * steps_per_ui;
        const long r = static_cast<long>(std::ceil(half));
        std::vector<double> dcd(static_cast<size_t>(2 * r + 1), 0.0);
        place_weight(dcd, r, -half, 0.5);
        place_weight(dcd, r, half, 0.5);
        weights = convolve_weights(weights, dcd);
    }
    // A sinusoid's offsets at evenly spaced instants of its period: the
    // arcsine distribution, bounded by its amplitude.
    if (impairments.sj_amplitude_ui > 0) {
        constexpr int kInstants = 256;
        const double a = impairments.sj_amplitude_ui * steps_per_ui;
        const long r = static_cast<long>(std::ceil(a));
        std::vector<double> sj(static_cast<size_t>(2 * r + 1), 0.0);
        for (int k = 0; k < kInstants; ++k)
            place_weight(sj, r, a * std::sin(2 * std::numbers::pi * (k + 0.5) / kInstants),
                         1.0 / kInstants);
        weights = convolve_weights(weights, sj);
    }
    // The Gaussian integrated over each step.
    if (impairments.rj_rms_ui > 0) {
        const double s = impairments.rj_rms_ui * steps_per_ui;
        const long r = static_cast<long>(std::ceil(kGaussianReach * s));
        std::vector<double> rj(static_cast<size_t>(2 * r + 1));
        double total = 0;
        for (long m = -r; m <= r; ++m) {
            const double w = q_function((static_cast<double>(m) - 0.5) / s) -
                             q_function((static_cast<double>(m) + 0.5) / s);
            rj[static_cast<size_t>(m + r)] = w;
            total += w;
        }
        for (double &w : rj)
            w /= total;
        weights = convolve_weights(weights, rj);
    }
    return weights;
}

EyeFigures statistical_eye(const std::vector<double> &pulse, int spb, double target_ber,
                           const std::vector<std::vector<double>> &crosstalk,
                           const StatisticalImpairments &impairments, unsigned threads) {
    EyeFigures eye;
    const long n = static_cast<long>(pulse.size());
    if (n == 0 || spb <= 0)
        return eye;
    if (impairments.any())
        return impaired_eye(pulse, spb, target_ber, crosstalk, impairments, threads);
    const long peak = peak_of(pulse);
    const double instant = data_instant(pulse, spb, peak);
    eye.phase_ui = (instant - static_cast<double>(peak)) / spb;
    eye.best_height = -1;
    eye.contours = empty_contours();
    // Each phase's interference worked out on its own, then taken in order.
    struct Phase {
        bool inside = false;
        double main = 0, ber = 0, height = 0;
        std::optional<InterferencePdf> pdf;
    };
    const int j0 = -spb / 2;
    std::vector<Phase> phases(static_cast<size_t>(spb));
    side_by_side(phases.size(), threads, [&](size_t index) {
        const int j = j0 + static_cast<int>(index);
        const double c = instant + j;
        if (c < 0 || c > static_cast<double>(n - 1))
            return;
        Phase &out = phases[index];
        out.inside = true;
        const double main = pulse_at(pulse, c);
        std::vector<double> cursors;
        for (double k = c - spb; k >= 0; k -= spb)
            cursors.push_back(pulse_at(pulse, k));
        for (double k = c + spb; k <= static_cast<double>(n - 1); k += spb)
            cursors.push_back(pulse_at(pulse, k));
        add_crosstalk_cursors(crosstalk, c, spb, cursors);
        // Cursors below 1e-6 of the main one change nothing visible.
        std::vector<double> kept;
        for (double v : cursors)
            if (std::fabs(v) > 1e-6 * std::fabs(main))
                kept.push_back(v);
        const InterferencePdf &pdf = out.pdf.emplace(kept);
        out.main = main;
        out.ber = main > 0 ? std::max(pdf.cdf(-0.5 * main), kFloor) : 0.5;
        out.height = main > 0 ? std::max(0.0, main + 2 * pdf.quantile(target_ber)) : 0;
    });
    std::vector<std::pair<double, InterferencePdf>> columns; // main cursor, interference
    std::vector<double> heights;
    for (size_t index = 0; index < phases.size(); ++index) {
        Phase &at = phases[index];
        if (!at.inside)
            continue;
        const int j = j0 + static_cast<int>(index);
        const double main = at.main;
        const double phase = static_cast<double>(j) / spb;
        add_statistical_contours(eye.contours, phase, main, *at.pdf);
        eye.density.phase_ui.push_back(phase);
        columns.emplace_back(main, std::move(*at.pdf));
        eye.bathtub.phase_ui.push_back(phase);
        eye.bathtub.ber.push_back(at.ber);
        const double height = at.height;
        if (j == 0)
            eye.height = height;
        if (height > 0)
            heights.push_back(phase);
        if (height > eye.best_height) {
            eye.best_height = height;
            eye.best_phase_ui = phase;
        }
    }
    fill_density(eye.density, columns);
    eye.best_height = std::max(eye.best_height, 0.0);
    eye.width_ui = static_cast<double>(heights.size()) / spb;
    eye.height_at_ber = eye.height;
    eye.width_at_ber_ui = eye.width_ui;
    return eye;
}

EyeAccumulator::EyeAccumulator(int spb, double sample_interval, double vmax, long ignore_bits,
                               double clock_lag_samples)
    : spb_(spb), dt_(sample_interval), ui_(spb * sample_interval), vmax_(vmax),
      ignore_bits_(ignore_bits), clock_lag_(clock_lag_samples * sample_interval),
      clock_(spb * sample_interval) {
    span_exact_ = exact_reciprocal(2 * vmax_, span_reciprocal_);
    density_.assign(static_cast<size_t>(kDensityX) * kDensityY, 0.0);
    one_min_.assign(kPhaseBins, std::numeric_limits<double>::infinity());
    zero_max_.assign(kPhaseBins, -std::numeric_limits<double>::infinity());
    ones_.assign(kPhaseBins, 0);
    zeros_.assign(kPhaseBins, 0);
    one_levels_.assign(static_cast<size_t>(kPhaseBins) * kLevelBins, 0);
    zero_levels_.assign(static_cast<size_t>(kPhaseBins) * kLevelBins, 0);
    one_recent_.assign(one_levels_.size(), 0);
    zero_recent_.assign(zero_levels_.size(), 0);
}

// The narrow counts into the wide ones: sums of whole numbers, the same
// whenever they are made.
void EyeAccumulator::fold_recent() {
    for (size_t b = 0; b < static_cast<size_t>(kPhaseBins); ++b)
        for (size_t l = 0; l < static_cast<size_t>(kLevelBins); ++l) {
            one_levels_[b * kLevelBins + l] += one_recent_[l * kPhaseBins + b];
            zero_levels_[b * kLevelBins + l] += zero_recent_[l * kPhaseBins + b];
        }
    std::fill(one_recent_.begin(), one_recent_.end(), 0);
    std::fill(zero_recent_.begin(), zero_recent_.end(), 0);
    recent_bits_ = 0;
}

void EyeAccumulator::add(const double *v, long n, long first,
                         const std::vector<double> &clock_times) {
    if (n <= 0 && clock_times.empty())
        return;
    if (first != held_from_ + static_cast<long>(samples_.size())) {
        // Not the samples that follow: what is held no longer belongs.
        samples_.clear();
        held_from_ = first;
    }
    samples_.insert(samples_.end(), v, v + std::max(n, 0L));
    std::vector<double> edges(clock_times);
    for (double &t : edges)
        t -= clock_lag_;
    clock_.take(edges);
    times_ += static_cast<long>(clock_times.size());
    close_ready_bits();
    // The edges of closed bits are let go once there are many.
    constexpr size_t kClosedEdgesHeld = 4096;
    if (!keep_edges_ && next_edge_ > kClosedEdgesHeld)
        next_edge_ -= clock_.forget(next_edge_);
    // Keep what a bit still to close, or an edge still to come (never
    // before the last edge seen), may need: from the next bit's edge or from
    // the last edge, and no more than kHeldBits.
    constexpr long kHeldBits = 64;
    const std::vector<double> &taken = clock_.reading().edges;
    double keep_from = taken.empty() ? 0.0 : taken.back();
    if (next_edge_ < taken.size())
        keep_from = std::min(keep_from, taken[next_edge_]);
    if (picture_pending_)
        keep_from = std::min(keep_from, picture_instant_ - ui_);
    long keep = static_cast<long>(std::floor(keep_from / dt_)) - 2;
    const long end = held_from_ + static_cast<long>(samples_.size());
    keep = std::max(keep, end - kHeldBits * spb_);
    if (keep > held_from_ + static_cast<long>(samples_.size()) / 2) {
        samples_.erase(samples_.begin(), samples_.begin() + (keep - held_from_));
        held_from_ = keep;
    }
}

std::vector<uint8_t> EyeAccumulator::take_decisions() {
    std::vector<uint8_t> taken;
    taken.swap(decisions_);
    return taken;
}

ClockCounts EyeAccumulator::clocks() const {
    const ami_host::ClockReading &r = clock_.reading();
    ClockCounts counts;
    counts.edges = times_;
    counts.anomalies = r.anomalies;
    counts.interpolated = r.filled;
    counts.dropped = r.left_out;
    counts.bits_lost = bits_lost_;
    return counts;
}

void EyeAccumulator::close_ready_bits() {
    if (samples_.empty())
        return;
    const double held_end =
        static_cast<double>(held_from_ + static_cast<long>(samples_.size()) - 1) * dt_;
    const std::vector<double> &edges = clock_.reading().edges;
    while (next_edge_ < edges.size() && edges[next_edge_] + ui_ <= held_end) {
        close_bit(edges[next_edge_] + ui_ / 2);
        ++next_edge_;
    }
}

double EyeAccumulator::value_at(double t) const {
    const double x = t / dt_ - static_cast<double>(held_from_);
    const long i =
        std::clamp(static_cast<long>(std::floor(x)), 0L, static_cast<long>(samples_.size()) - 2);
    const double w = x - static_cast<double>(i);
    const double a = samples_[static_cast<size_t>(i)], b = samples_[static_cast<size_t>(i + 1)];
    return a + w * (b - a);
}

void EyeAccumulator::close_bit(double instant) {
    const double start = instant - ui_ / 2;
    if (samples_.size() < 2 || std::floor(start / dt_) < static_cast<double>(held_from_)) {
        ++bits_lost_;
        return;
    }
    const long index = bits_++;
    const bool counted = index >= ignore_bits_;
    const bool owned = counted && (parts_of_ == 1 || (index / kShareRun) % parts_of_ == part_);
    const bool decides = part_ == 0 && parts_ != Parts::kPicture;
    // The decision only where this one keeps it or counts the bit's levels:
    // another share's bits need none here.
    int bit = 0;
    if (decides || (owned && parts_ != Parts::kPicture)) {
        bit = value_at(instant) > 0 ? 1 : 0;
        if (decides)
            decisions_.push_back(static_cast<uint8_t>(bit));
    }
    if (!counted)
        return;
    if (owned) {
        // A level cell gains one per bit at most.
        if (recent_bits_ == std::numeric_limits<uint16_t>::max())
            fold_recent();
        ++recent_bits_;
        if (parts_ != Parts::kPicture)
            place_levels(instant, bit);
    }
    // Its picture waits for the samples up to a UI after its instant; every
    // share holds them as for its own, so that all hold the same samples.
    place_pending_picture();
    picture_instant_ = instant;
    picture_pending_ = true;
    picture_owned_ = owned;
}

void EyeAccumulator::share(int part, int parts) {
    parts_of_ = std::max(parts, 1);
    part_ = std::clamp(part, 0, parts_of_ - 1);
}

// The lowest one and highest zero only enter the figures through their
// difference clamped at 0, which the sign of a zero does not change: the
// smaller of two shares' is that of all their bits.
void EyeAccumulator::absorb(const EyeAccumulator &other) {
    for (size_t b = 0; b < static_cast<size_t>(kPhaseBins); ++b) {
        one_min_[b] = std::min(one_min_[b], other.one_min_[b]);
        zero_max_[b] = std::max(zero_max_[b], other.zero_max_[b]);
        ones_[b] += other.ones_[b];
        zeros_[b] += other.zeros_[b];
        for (size_t l = 0; l < static_cast<size_t>(kLevelBins); ++l) {
            one_levels_[b * kLevelBins + l] +=
                other.one_levels_[b * kLevelBins + l] + other.one_recent_[l * kPhaseBins + b];
            zero_levels_[b * kLevelBins + l] +=
                other.zero_levels_[b * kLevelBins + l] + other.zero_recent_[l * kPhaseBins + b];
        }
    }
    for (size_t k = 0; k < density_.size(); ++k)
        density_[k] += other.density_[k];
}

void EyeAccumulator::place_pending_picture() {
    if (!picture_pending_)
        return;
    picture_pending_ = false;
    if (parts_ == Parts::kLevels || !picture_owned_)
        return;
    // The picture shows two UI of one stretch of samples around the bit's
    // own instant: the density is continuous across the bit's edges even
    // where the clock's intervals differ from a UI, as it would not be if
    // the UI after the bit were this bit's first half shifted over.
    const long end = held_from_ + static_cast<long>(samples_.size());
    const long first =
        std::max(held_from_, static_cast<long>(std::ceil((picture_instant_ - ui_) / dt_)));
    const long last = std::min(end, static_cast<long>(std::ceil((picture_instant_ + ui_) / dt_)));
    if (last <= first)
        return;
    const size_t n = static_cast<size_t>(last - first);
    if (cells_.size() < n)
        cells_.resize(n);
    picture_cells(samples_.data() + (first - held_from_), static_cast<int>(n),
                  static_cast<double>(first), dt_, picture_instant_, ui_, vmax_, span_exact_,
                  span_reciprocal_, cells_.data());
    double *counts = density_.data();
    for (size_t k = 0; k < n; ++k)
        if (cells_[k] < kDensityX * kDensityY)
            counts[cells_[k]] += 1;
}

// value_at at every phase of the bit, then each level binned, in loops of
// their own so that the compiler keeps them tight.
void EyeAccumulator::place_levels(double instant, int bit) {
    double v[kPhaseBins];
    interpolate_phases(samples_.data(), static_cast<double>(samples_.size() - 2), instant, ui_, dt_,
                       static_cast<double>(held_from_), v);
    int level[kPhaseBins];
    level_bins(v, vmax_, span_exact_, span_reciprocal_, level);
    long *counts = bit == 1 ? ones_.data() : zeros_.data();
    uint16_t *levels = bit == 1 ? one_recent_.data() : zero_recent_.data();
    if (bit == 1)
        for (int b = 0; b < kPhaseBins; ++b)
            one_min_[static_cast<size_t>(b)] = std::min(one_min_[static_cast<size_t>(b)], v[b]);
    else
        for (int b = 0; b < kPhaseBins; ++b)
            zero_max_[static_cast<size_t>(b)] = std::max(zero_max_[static_cast<size_t>(b)], v[b]);
    // Whole numbers, in any order: the counts in a loop that vectorises,
    // the levels' cells in one of their own.
    for (int b = 0; b < kPhaseBins; ++b)
        ++counts[b];
    // Level by level, the phases side by side: a bit's phases lie along
    // its trace, in a few cache lines.
    for (int b = 0; b < kPhaseBins; ++b)
        ++levels[level[b] * kPhaseBins + b];
}

EyeFigures EyeAccumulator::figures(double target_ber, unsigned threads) const {
    EyeFigures eye;
    eye.contours = empty_contours();
    std::vector<double> height(kPhaseBins, 0.0), height_at_ber(kPhaseBins, 0.0);
    const double step = 2 * vmax_ / kLevelBins;
    const double z = q_inverse(target_ber);
    // Each phase bin's figures worked out on its own, then taken in order.
    struct Bin {
        double ber = 0.5;
        std::vector<BerContour> contours = empty_contours();
    };
    std::vector<Bin> bins(kPhaseBins);
    side_by_side(bins.size(), threads, [&](size_t i) {
        std::vector<long> mirrored(kLevelBins), one_counts(kLevelBins), zero_counts(kLevelBins);
        if (ones_[i] > 0 && zeros_[i] > 0)
            height[i] = std::max(0.0, one_min_[i] - zero_max_[i]);
        for (size_t l = 0; l < static_cast<size_t>(kLevelBins); ++l) {
            const size_t k = i * kLevelBins + l;
            one_counts[l] = one_levels_[k] + one_recent_[l * kPhaseBins + i];
            zero_counts[l] = zero_levels_[k] + zero_recent_[l * kPhaseBins + i];
        }
        const long *ones = one_counts.data();
        const long *zeros = zero_counts.data();
        // The zeros' upper tail is the lower tail of their mirror image.
        std::reverse_copy(zeros, zeros + kLevelBins, mirrored.begin());
        const TailFit one = fit_lower_tail(ones, kLevelBins, -vmax_, step);
        TailFit zero = fit_lower_tail(mirrored.data(), kLevelBins, -vmax_, step);
        zero.mean = -zero.mean;
        // Where the levels on the wrong side of the threshold are enough to
        // count, they are the BER; below that, the tails' extrapolation.
        long wrong = 0;
        for (int l = 0; l < kLevelBins / 2; ++l)
            wrong += ones[l] + zeros[kLevelBins / 2 + l];
        const long total = ones_[i] + zeros_[i];
        double ber = 0.5;
        if (one.valid && zero.valid) {
            height_at_ber[i] =
                std::max(0.0, (one.mean - z * one.sigma) - (zero.mean + z * zero.sigma));
            ber = 0.5 * (q_function(one.mean / one.sigma) + q_function(-zero.mean / zero.sigma));
        } else {
            height_at_ber[i] = height[i];
        }
        if (wrong >= 10 && total > 0)
            ber = static_cast<double>(wrong) / static_cast<double>(total);
        add_tail_contours(bins[i].contours, phase_of_bin(static_cast<int>(i)),
                          {ones, ones_[i], one}, {mirrored.data(), zeros_[i], zero}, -vmax_, step);
        bins[i].ber = ber;
    });
    for (int b = 0; b < kPhaseBins; ++b) {
        const Bin &bin = bins[static_cast<size_t>(b)];
        for (size_t c = 0; c < eye.contours.size(); ++c) {
            const BerContour &from = bin.contours[c];
            BerContour &to = eye.contours[c];
            to.phase_ui.insert(to.phase_ui.end(), from.phase_ui.begin(), from.phase_ui.end());
            to.upper.insert(to.upper.end(), from.upper.begin(), from.upper.end());
            to.lower.insert(to.lower.end(), from.lower.begin(), from.lower.end());
        }
        eye.bathtub.phase_ui.push_back(phase_of_bin(b));
        eye.bathtub.ber.push_back(std::max(bin.ber, kFloor));
    }
    const int centre = kPhaseBins / 2;
    const auto at_instant = [&](const std::vector<double> &h) {
        return std::min(h[static_cast<size_t>(centre - 1)], h[static_cast<size_t>(centre)]);
    };
    eye.height = at_instant(height);
    eye.width_ui = static_cast<double>(open_bins(height, centre)) / kPhaseBins;
    eye.height_at_ber = at_instant(height_at_ber);
    eye.width_at_ber_ui = static_cast<double>(open_bins(height_at_ber, centre)) / kPhaseBins;
    return eye;
}

} // namespace ami_link
