#!/usr/bin/env python3
"""Reference figures for the link's eye and error-counter tests, worked out
here from the definitions with nothing of the C++ code:

- a waveform of two-level bits with inter-symbol interference and ramps
  between the bits (knots on sample points, so linear interpolation between
  samples is exact), its decisions and its eye: at 64 phases across each bit
  (bin b at (b + 0.5) / 64 - 0.5 UI from the data instant, half a bit after
  each clock time), the lowest one and highest zero, the opening of the two
  bins flanking the instant and the run of open bins around it;
- the levels of a Gaussian case (exact normal quantiles, shuffled) whose
  BER and height at a BER are known in closed form;
- one-sided 95 % upper bounds on a Poisson mean for a few error counts.

Writes tests/data/eye_reference.inc.
"""
import math
import os
import random
import statistics

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "eye_reference.inc")

PHASES = 64


def prbs7(n):
    reg = 0x7F
    out = []
    for _ in range(n):
        new = ((reg >> 6) ^ (reg >> 5)) & 1
        reg = ((reg << 1) | new) & 0x7F
        out.append(new)
    return out


def ramp_case():
    """spb 16, 300 bits: level A (a_k + 0.3 a_{k-1}); flat from sample 3 to
    12 of each bit, straight lines between. Bit 9 (ignored) is nearly
    closed, bit 10 (the first counted) a weak one."""
    spb, bits, amplitude, ignore = 16, 300, 0.2, 10
    a = [1 if b else -1 for b in prbs7(bits)]
    a[9], a[10] = 1, 1  # fixed so that the two special bits are ones
    levels = []
    for k in range(bits):
        level = amplitude * (a[k] + 0.3 * (a[k - 1] if k > 0 else -1))
        if k == 9:
            level = 0.01
        if k == 10:
            level = 0.05
        levels.append(level)
    knots = []  # (sample index, value)
    for k in range(bits):
        knots.append((k * spb + 3, levels[k]))
        knots.append((k * spb + 12, levels[k]))
    samples = []
    n = bits * spb
    j = 0
    for i in range(n):
        if i <= knots[0][0]:
            samples.append(knots[0][1])
            continue
        while j + 1 < len(knots) and knots[j + 1][0] < i:
            j += 1
        if j + 1 >= len(knots):
            samples.append(knots[-1][1])
            continue
        (i0, v0), (i1, v1) = knots[j], knots[j + 1]
        samples.append(v0 + (v1 - v0) * (i - i0) / (i1 - i0))

    def at(x):  # x in samples
        i = math.floor(x)
        i = max(0, min(i, n - 2))
        w = x - i
        return samples[i] + w * (samples[i + 1] - samples[i])

    decisions = []
    one_min = [math.inf] * PHASES
    zero_max = [-math.inf] * PHASES
    for k in range(bits):
        instant = k * spb + spb / 2
        if instant + spb / 2 > n - 1:
            break
        bit = 1 if at(instant) > 0 else 0
        decisions.append(bit)
        if k < ignore:
            continue
        for b in range(PHASES):
            v = at(instant + ((b + 0.5) / PHASES - 0.5) * spb)
            if bit:
                one_min[b] = min(one_min[b], v)
            else:
                zero_max[b] = max(zero_max[b], v)
    opening = [max(0.0, one_min[b] - zero_max[b]) for b in range(PHASES)]
    height = min(opening[PHASES // 2 - 1], opening[PHASES // 2])
    lo, hi = PHASES // 2 - 1, PHASES // 2
    if height > 0:
        while lo > 0 and opening[lo - 1] > 0:
            lo -= 1
        while hi + 1 < PHASES and opening[hi + 1] > 0:
            hi += 1
        width = (hi - lo + 1) / PHASES
    else:
        width = 0.0
    return spb, ignore, samples, decisions, height, width, opening


def gaussian_case():
    """8000 bits, constant over each bit: a_k (mu + sigma g_k) with g the
    exact normal quantiles of each symbol's count, shuffled."""
    bits, mu, sigma = 8000, 0.1, 0.02
    a = [1 if b else -1 for b in prbs7(bits)]
    rng = random.Random(22)
    levels = [0.0] * bits
    for symbol in (1, -1):
        where = [k for k in range(bits) if a[k] == symbol]
        g = [statistics.NormalDist().inv_cdf((i + 0.5) / len(where)) for i in range(len(where))]
        rng.shuffle(g)
        for k, gk in zip(where, g):
            levels[k] = symbol * (mu + sigma * gk)
    q = 0.5 * math.erfc(mu / sigma / math.sqrt(2))
    z4 = statistics.NormalDist().inv_cdf(1 - 1e-4)
    return levels, mu, sigma, q, 2 * (mu - z4 * sigma)


def poisson_upper(k, confidence=0.95):
    """The mean m with P(X <= k | m) = 1 - confidence, by bisection on the
    Poisson sum, term by term from the mode outwards in exact floats."""
    def at_most(m):
        log_terms = [-m + i * math.log(m) - math.lgamma(i + 1) for i in range(k + 1)]
        top = max(log_terms)
        return math.exp(top) * sum(math.exp(t - top) for t in log_terms)
    lo, hi = 0.0, k + 20 + 20 * math.sqrt(k + 1)
    for _ in range(200):
        mid = (lo + hi) / 2
        if at_most(mid) > 1 - confidence:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def array(name, values, fmt="%.17g", ctype="double"):
    body = ",\n".join(", ".join(fmt % v for v in values[i:i + 6]) for i in range(0, len(values), 6))
    return "inline constexpr %s %s[] = {\n%s};\n" % (ctype, name, body)


def main():
    spb, ignore, samples, decisions, height, width, opening = ramp_case()
    levels, mu, sigma, q, h4 = gaussian_case()
    counts = [0, 1, 2, 10, 100, 20000]
    bounds = [poisson_upper(k) for k in counts]
    with open(OUT, "w") as f:
        f.write("// Generated by tools/make_eye_reference.py; do not edit.\n")
        f.write("namespace eye_reference {\n")
        f.write("inline constexpr int kRampSpb = %d;\n" % spb)
        f.write("inline constexpr long kRampIgnore = %d;\n" % ignore)
        f.write(array("kRampSamples", samples))
        f.write(array("kRampDecisions", decisions, "%d", "unsigned char"))
        f.write("inline constexpr double kRampHeight = %.17g;\n" % height)
        f.write("inline constexpr double kRampWidth = %.17g;\n" % width)
        f.write(array("kRampOpening", opening))
        f.write(array("kGaussLevels", levels))
        f.write("inline constexpr double kGaussMean = %.17g, kGaussSigma = %.17g;\n" % (mu, sigma))
        f.write("inline constexpr double kGaussBer = %.17g;\n" % q)
        f.write("inline constexpr double kGaussHeightAt1e4 = %.17g;\n" % h4)
        f.write(array("kPoissonErrors", counts, "%d", "long"))
        f.write(array("kPoissonUpper95", bounds))
        f.write("} // namespace eye_reference\n")


if __name__ == "__main__":
    main()
