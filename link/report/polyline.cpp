// Column reduction, then the Ramer-Douglas-Peucker simplification.
#include "link/report/polyline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ami_link {

namespace {

// Per whole unit of x: the first, lowest, highest and last point, in order.
std::vector<size_t> by_column(const std::vector<double> &x, const std::vector<double> &y) {
    std::vector<size_t> kept;
    size_t i = 0;
    const size_t n = x.size();
    while (i < n) {
        // A column is a run of neighbouring points with the same floor of x, so x must not fall
        // along the way; points_to_draw calls this only when that holds.
        const double column = std::floor(x[i]);
        size_t last = i, low = i, high = i;
        while (last + 1 < n && std::floor(x[last + 1]) == column) {
            ++last;
            if (y[last] < y[low])
                low = last;
            if (y[last] > y[high])
                high = last;
        }
        // Sorted, so that the same index taken in two roles lies side by side and the loop below
        // drops the repeat. With y = 3, 1, 5, 2 all four points stay; a flat column keeps two, as
        // the strict comparisons leave low and high on its first point.
        size_t four[] = {i, low, high, last};
        std::sort(std::begin(four), std::end(four));
        for (size_t k : four)
            if (kept.empty() || kept.back() != k)
                kept.push_back(k);
        i = last + 1;
    }
    return kept;
}

// The distance of point p from the segment a..b.
double distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    // t is where p projects onto the segment, 0 at a and 1 at b. When a and b coincide it is 0,
    // which avoids the division and gives the distance to a.
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
    // Beyond an end, the end itself is the nearest point: for p = (5, 1) and the segment (0, 0) to
    // (4, 0), t is 1.25, becomes 1, and the distance is hypot(1, 1).
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

} // namespace

std::vector<size_t> points_to_draw(const std::vector<double> &x, const std::vector<double> &y,
                                   double tolerance) {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0)
        return {};
    bool finite = true, rising = true;
    for (size_t i = 0; i < n; ++i) {
        finite = finite && std::isfinite(x[i]) && std::isfinite(y[i]);
        rising = rising && (i == 0 || x[i] >= x[i - 1]);
    }
    // A NaN distance would fail every comparison below and its point would be dropped unseen, so
    // one such value turns simplification off for the whole line.
    if (!finite) {
        std::vector<size_t> all(n);
        for (size_t i = 0; i < n; ++i)
            all[i] = i;
        return all;
    }
    std::vector<size_t> candidates;
    const std::vector<double> xs(x.begin(), x.begin() + static_cast<long>(n)),
        ys(y.begin(), y.begin() + static_cast<long>(n));
    // The right side bounds what by_column could keep, four points for each unit of x spanned:
    // 1000 points over x = 0 to 99 exceed 400 and are reduced first.
    if (rising && static_cast<double>(n) > 4 * (xs.back() - xs.front() + 1)) {
        candidates = by_column(xs, ys);
    } else {
        candidates.resize(n);
        for (size_t i = 0; i < n; ++i)
            candidates[i] = i;
    }
    std::vector<bool> keep(candidates.size(), false);
    keep.front() = keep.back() = true;
    // A stack of index pairs into candidates replaces recursion, so a long line can't exhaust the
    // call stack. The order of the spans doesn't matter, as results are only flags in keep.
    std::vector<std::pair<size_t, size_t>> spans = {{0, candidates.size() - 1}};
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        double worst = -1;
        size_t at = a;
        const size_t ia = candidates[a], ib = candidates[b];
        for (size_t k = a + 1; k < b; ++k) {
            const size_t i = candidates[k];
            const double d = distance(xs[i], ys[i], xs[ia], ys[ia], xs[ib], ys[ib]);
            if (d > worst) {
                worst = d;
                at = k;
            }
        }
        // A span without inner points leaves worst at -1 and ends here for a tolerance of 0 or
        // more. Otherwise at lies strictly between a and b, so both new spans are shorter and the
        // loop ends.
        if (worst > tolerance) {
            keep[at] = true;
            spans.push_back({a, at});
            spans.push_back({at, b});
        }
    }
    std::vector<size_t> kept;
    for (size_t k = 0; k < candidates.size(); ++k)
        if (keep[k])
            kept.push_back(candidates[k]);
    return kept;
}

} // namespace ami_link
