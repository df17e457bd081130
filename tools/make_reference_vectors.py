#!/usr/bin/env python3
"""Writes tests/data/reference_vectors.inc: golden vectors for the toolkit's
tests, computed here from the written definitions of each operation rather
than from the C++ code.

Python floats are IEEE doubles and every operation below is written in the
order the definitions fix, so vectors of pure arithmetic (the filter
recursion, the pattern-to-pulse conversion, the table interpolation, the
transmitter's main tap) are bit-exact references. Values that pass through
exp, sin and cos (the filter coefficients) depend on the C library's
functions and are compared with a tolerance of a few ulp.

Run from the project root:  python3 tools/make_reference_vectors.py
"""
import cmath
import math
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "reference_vectors.inc")


# ---- PRBS7: x^7 + x^6 + 1, a 16-bit register seeded with ones -------------
def prbs7_weights():
    reg = 0xFFFF
    out = []
    for _ in range(127):
        bit = (reg ^ (reg >> 6)) & 1
        reg = ((reg << 1) & 0xFFFE) | bit
        out.append(1 if (reg >> 7) & 1 else -1)
    return out


S = prbs7_weights()


# ---- complex arithmetic as defined: products and quotients componentwise --
def cmul(a, b):
    return complex(a.real * b.real - a.imag * b.imag, a.real * b.imag + a.imag * b.real)


def cdiv(a, b):
    m = b.real * b.real + b.imag * b.imag
    return complex((a.real * b.real + a.imag * b.imag) / m, (a.imag * b.real - a.real * b.imag) / m)


def cexp(a):
    e = math.exp(a.real)
    return complex(e * math.cos(a.imag), e * math.sin(a.imag))


def csub(a, b):
    return complex(a.real - b.real, a.imag - b.imag)


def cadd(a, b):
    return complex(a.real + b.real, a.imag + b.imag)


def cpoly_mult(a, b):
    na = len(a)
    c = [complex(0, 0)] * na
    for i in range(na):
        for k in range(len(b)):
            if i + k < na:
                c[i + k] = cadd(c[i + k], cmul(a[i], b[k]))
    return c


# ---- peaking filter set-up and recursion ----------------------------------
def filter_coefficients(T, poles, residues, gain, stop_at_zero_residue=True):
    n = len(poles)
    ncoef = n + 1
    A = [complex(0, 0)] * ncoef
    B = [complex(1, 0)] + [complex(0, 0)] * n
    for p, r0 in zip(poles, residues):
        r = cmul(r0, complex(gain, 0))
        if stop_at_zero_residue and r.real == 0 and r.imag == 0:
            break
        F = cmul(p, complex(-T, 0))
        Q = cexp(cdiv(F, complex(-2, 0)))
        u0 = cmul(r, csub(complex(1, 0), Q))
        P = cexp(cdiv(F, complex(-1, 0)))
        u1 = cmul(r, csub(Q, P))
        d1 = cmul(complex(-1, 0), P)
        C = list(B)
        A = cpoly_mult(A, [complex(1, 0), d1])
        B = cpoly_mult(B, [complex(1, 0), d1])
        C = cpoly_mult(C, [u0, u1])
        A = [cadd(A[k], C[k]) for k in range(ncoef)]
    num = [A[k].real for k in range(ncoef)]
    fbk = [-B[k + 1].real for k in range(n)]
    return num, fbk


def run_filter(num, fbk, x):
    N = len(fbk)
    xin = [0.0] * (N + 1)
    yout = [0.0] * (N + 1)
    out = []
    for v in x:
        for k in range(N, 0, -1):
            yout[k] = yout[k - 1]
        acc = num[0] * v
        for k in range(N, 0, -1):
            acc = (num[k] * xin[k - 1] + fbk[k - 1] * yout[k]) + acc
            xin[k] = xin[k - 1]
        xin[0] = v
        yout[0] = acc
        out.append(acc)
    return out


def lcg_values(n, seed):
    """Deterministic values in [-1, 1) from a 32-bit linear congruence."""
    out = []
    state = seed
    for _ in range(n):
        state = (1103515245 * state + 12345) % 2**31
        out.append(state / 2**30 - 1.0)
    return out


# ---- pattern conversions --------------------------------------------------
def p2prbs(pulse, spb):
    L = 127 * spb
    prbs = [0.0] * L
    for k in range(127):
        a = 0.5 * S[k]
        for j, p in enumerate(pulse):
            prbs[(j + k * spb) % L] += a * p
    return prbs


def prbs2p(prbs, n, spb, continue_from_peak):
    L = 127 * spb
    c = [0.0] * L
    for k in range(127):
        for i in range(L):
            c[i] += S[k] * prbs[(i + k * spb) % L]
    pulse = [0.0] * n
    for i in range(min(L, n)):
        others = 0.0
        for m in range(1, 127):
            others += c[(i + m * spb) % L]
        pulse[i] = c[i] / 32 + (1.0 / 64) * others
    if n > L:
        if not continue_from_peak:
            for j in range(L, n):
                pulse[j] = pulse[L - 1]
        else:
            p = 0
            for i in range(L):
                if abs(pulse[i]) > abs(pulse[p]):
                    p = i
            if p <= 12 * spb:
                for j in range(L, n):
                    pulse[j] = pulse[L - spb + j % spb]
            else:
                r = p - 12 * spb
                for t in range(r):
                    pulse[(L + t) % n] = pulse[t % n]
                for j in range(L + r, n + r):
                    pulse[j % n] = pulse[r + (j - r) % spb]
    h = (17 * spb) // 2
    D = float((289 * spb * spb) // 4)

    def w(x):
        return 1 - float(x * x) / D

    W1 = 0.0
    for x in range(1 - h, h):
        W1 += w(x)
    W2 = 0.0
    for m in range(-8, 9):
        W2 += w(m * spb)
    e = []
    for i in range(n):
        bits = 0.0
        for m in range(-8, 9):
            bits += w(m * spb) * pulse[(i + m * spb) % n]
        every = 0.0
        for x in range(1 - h, h):
            every += w(x) * pulse[(i + x) % n]
        e.append((1 / W2) * bits - (1 / W1) * every)
    tail = min(n, 16 * spb)
    total = 0.0
    for i in range(n - tail, n):
        total += pulse[i]
    mu = total / tail
    return [pulse[i] - (e[i] + mu) for i in range(n)]


def pattern_case_pulse(n, peak, width):
    """A smooth pulse with a slowly decaying tail."""
    out = []
    for i in range(n):
        t = (i - peak) / width
        out.append(math.exp(-t * t) + 0.05 * math.exp(-max(0.0, t) / 6.0))
    return out


# ---- transfer table -------------------------------------------------------
def table(v, xs, ys):
    n = len(xs)
    if v <= xs[0]:
        return ys[0]
    if v > xs[n - 1]:
        return ys[n - 1]
    lo, hi = 0, n - 1
    while hi > lo + 1:
        mid = (lo + hi) // 2
        if xs[mid] < v:
            lo = mid
        else:
            hi = mid
    return ((v - xs[lo]) * ys[hi] + (xs[hi] - v) * ys[lo]) / (xs[hi] - xs[lo])


PRE_CODES = [0, 5, 10, 15, 20, 25, 30, 31]
PRE_WEIGHTS = [[-0.005, -0.035, -0.05, -0.08, -0.105, -0.16, -0.178, -0.18],
               [-0.015, -0.05, -0.08, -0.1, -0.15, -0.19, -0.215, -0.216],
               [-0.045, -0.075, -0.11, -0.145, -0.175, -0.21, -0.238, -0.24]]
POST_CODES = [0, 10, 20, 30, 40, 50, 60, 63]
POST_WEIGHTS = [[-0.05, -0.105, -0.135, -0.18, -0.235, -0.28, -0.315, -0.32],
                [-0.015, -0.075, -0.115, -0.17, -0.235, -0.275, -0.315, -0.325],
                [-0.005, -0.075, -0.1, -0.135, -0.18, -0.24, -0.265, -0.29]]


# ---- output ---------------------------------------------------------------
def array(name, values):
    body = ",\n    ".join(v.hex() for v in values)
    return f"inline constexpr double {name}[] = {{\n    {body}}};\n"


def main():
    parts = ["// Generated by tools/make_reference_vectors.py; do not edit.\n"]

    # Filters: one real pole, and a conjugate pair with a real pole at gain 2.
    T = 1e-11
    one = filter_coefficients(T, [complex(-1e10, 0)], [complex(1, 0)], 1.0)
    three = filter_coefficients(T, [complex(-1e10, 2e10), complex(-1e10, -2e10), complex(-5e10, 0)],
                                [complex(0.5, 0.25), complex(0.5, -0.25), complex(-0.2, 0)], 2.0)
    impulse = [1.0] + [0.0] * 59
    noise = lcg_values(300, 7)
    parts.append(array("kOnePoleNum", one[0]))
    parts.append(array("kOnePoleFbk", one[1]))
    parts.append(array("kOnePoleImpulse", run_filter(one[0], one[1], impulse)))
    parts.append(array("kThreeNum", three[0]))
    parts.append(array("kThreeFbk", three[1]))
    parts.append(array("kThreeImpulse", run_filter(three[0], three[1], impulse)))
    parts.append(array("kFilterNoise", noise))
    parts.append(array("kThreeNoiseOut", run_filter(three[0], three[1], noise)))

    # Pattern to pulse, for pulses shorter than, equal to and longer than one
    # period, with the peak early or late: (label, spb, n, peak).
    cases = [("one_period", 4, 508, 40), ("longer_early_peak", 4, 700, 30),
             ("longer_late_peak_unaligned", 4, 700, 4 * 20 + 3),
             ("longer_late_peak_wrapping", 3, 600, 3 * 120 + 1),
             ("shorter_than_period", 4, 300, 30), ("shorter_than_tail", 8, 100, 20)]
    rows = []
    for index, (label, spb, n, peak) in enumerate(cases):
        pulse = pattern_case_pulse(n, peak, 2.5 * spb)
        prbs = p2prbs(pulse, spb)
        parts.append(array("kPatternIn%d" % index, prbs))
        parts.append(array("kPatternContinued%d" % index, prbs2p(prbs, n, spb, True)))
        parts.append(array("kPatternHeld%d" % index, prbs2p(prbs, n, spb, False)))
        rows.append('    {"%s", %d, %d, kPatternIn%d, kPatternContinued%d, kPatternHeld%d},'
                    % (label, spb, n, index, index, index))
    parts.append("struct PatternReference {\n    const char *label;\n    int spb;\n    int n;\n"
                 "    const double *prbs;\n    const double *continued;\n"
                 "    const double *held;\n};\n"
                 "inline constexpr PatternReference kPatternCases[] = {\n" + "\n".join(rows) +
                 "\n};\n")

    # A pulse that is bit-periodic outside its main lobe, peaking with the
    # window start r = 21 off the bit grid, continued beyond one period.
    spb = 4
    L = 127 * spb
    peak = 12 * spb + 5 * spb + 1
    periodic = [0.1 * ((i % spb) + 1) + (1.0 if i == peak else 0.0) for i in range(L)]
    prbs = p2prbs(periodic, spb)
    parts.append(array("kAlignedIn", prbs))
    parts.append(array("kAlignedContinued", prbs2p(prbs, L + 40, spb, True)))

    # Table at and between the knots, for the transmitter's pre-tap row 1.
    probes = [float(v) for v in range(-1, 33)] + [2.5, 12.25, 30.5]
    parts.append(array("kTableProbes", probes))
    parts.append(array("kTableAtProbes", [table(v, PRE_CODES, PRE_WEIGHTS[1]) for v in probes]))

    # The transmitter's main tap post + (pre + 1.0) for every code pair and
    # "Process": index (setting * 32 + pre) * 64 + post.
    main = []
    for s in range(3):
        for pre_code in range(32):
            pre = table(float(pre_code), PRE_CODES, PRE_WEIGHTS[s])
            for post_code in range(64):
                post = table(float(post_code), POST_CODES, POST_WEIGHTS[s])
                main.append(post + (pre + 1.0))
    parts.append(array("kTxMainTap", main))

    with open(OUT, "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
