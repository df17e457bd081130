#!/usr/bin/env python3
"""The dual-Dirac figures of two equal Gaussians a distance apart, for an
unlimited number of values: each tail's exact quantiles of the mixture at
the probabilities the fit uses for n values (twelve, even on a log scale
from min(1e-2, 300/n) down to 10/n), fitted on the Q scale by least
squares. Prints DJ(dd) and Rj for the jitter suite's pattern case."""

from statistics import NormalDist

N = NormalDist()


def quantile_left(p, separation, sigma):
    # P(x < q) = 0.5 Phi(q / sigma) + 0.5 Phi((q - separation) / sigma) = p
    lo, hi = -50 * sigma, separation + 50 * sigma
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        below = 0.5 * N.cdf(mid / sigma) + 0.5 * N.cdf((mid - separation) / sigma)
        if below > p:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


def fit(n, separation, sigma):
    p_high, p_low = min(1e-2, 300 / n), 10 / n
    us, xs = [], []
    for k in range(12):
        p = p_high * (p_low / p_high) ** (k / 11)
        us.append(N.inv_cdf(1 - p))
        xs.append(quantile_left(p, separation, sigma))
    m = len(us)
    su, sx = sum(us), sum(xs)
    suu = sum(u * u for u in us)
    sux = sum(u * x for u, x in zip(us, xs))
    slope = (m * sux - su * sx) / (m * suu - su * su)
    intercept = (sx - slope * su) / m
    rj = -slope
    # The right tail mirrors the left about the middle of the two Gaussians.
    dj = separation - 2 * intercept
    return dj, rj


if __name__ == "__main__":
    for n in (45000, 50000, 55000):
        dj, rj = fit(n, 6e-12, 1e-12)
        print("n %d: DJ(dd) %.4g s, Rj %.4g s" % (n, dj, rj))
