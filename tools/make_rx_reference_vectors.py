#!/usr/bin/env python3
"""Writes tests/data/rx_reference_vectors.inc: golden vectors for the
receiver's AMI_Init and AMI_GetWave, computed here from the written
definitions of each step rather than from the C++ code.

For each case: the channel (a closed-form pulse, written out with the
vectors so that the test feeds exactly these samples), the searched setting,
the tap and offset codes, the record's codes and adaptation accumulators
after the hand-over, the starting countdowns and phase, every column of the
shaped impulse response (the 64-bit and 32-bit builds differ in one
conversion), and a waveform run: the output samples, the clock times (at most
one per whole bit of each block, the rest carried into the next) and the
report of every block.

Python floats are IEEE doubles and the steps below keep the order the
definitions give; where a definition leaves a sum's order free the tests
compare within 1e-12. The filter coefficients pass through exp, sin and cos,
so they follow the C library's functions.

Run from the project root:  python3 tools/make_rx_reference_vectors.py
"""
import math
from fractions import Fraction
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
import make_reference_vectors as ref  # noqa: E402  (the toolkit's definitions)

ROOT = os.path.join(os.path.dirname(__file__), "..")
OUT = os.path.join(ROOT, "tests", "data", "rx_reference_vectors.inc")
SETS = os.path.join(ROOT, "models", "rx", "rx_filter_sets.inc")

OFF, FIXED, AUTO, ADAPT = 0, 1, 2, 3
MODES = {"off": OFF, "fixed": FIXED, "auto": AUTO, "adapt": ADAPT}
WRAP = 2147483647


# ---- the receiver's constant data -----------------------------------------
def read_sets():
    """The four pole/residue sets, by name, as lists of complex numbers."""
    text = open(SETS).read()
    sets = {}
    for name in ("SmallCs", "MediumCs", "NominalCs", "LargeCs"):
        terms = int(re.search(r"kSet%sTerms = (\d+);" % name, text).group(1))
        out = []
        for part in ("Poles", "Residues"):
            body = re.search(r"kSet%s%s\[[^\]]*\] = \{(.*?)\n\};" % (name, part), text,
                             re.S).group(1)
            pairs = re.findall(r"\{([-0-9.e+]+), ([-0-9.e+]+)\}", body)
            out.append([complex(float(a), float(b)) for a, b in pairs])
        sets[name] = (terms, out[0], out[1])
    return sets


SET_DATA = read_sets()


def set_for(cs):
    if cs < 1e-13:
        return SET_DATA["SmallCs"]
    if cs < 2.75e-13:
        return SET_DATA["MediumCs"]
    if cs < 4.5e-13:
        return SET_DATA["NominalCs"]
    return SET_DATA["LargeCs"]


# The curves' upper halves (points 34 to 67); both are odd.
CURVE_X = [0.005970, 0.017910, 0.029851, 0.041791, 0.053731, 0.065672, 0.077612, 0.089552,
           0.101493, 0.113433, 0.125373, 0.137313, 0.149254, 0.161194, 0.173134, 0.185075,
           0.197015, 0.208955, 0.220896, 0.232836, 0.244776, 0.256716, 0.268657, 0.280597,
           0.292537, 0.304478, 0.316418, 0.328358, 0.340299, 0.352239, 0.364179, 0.376119,
           0.388060, 0.400000]
PRE_Y = [0.009368, 0.028085, 0.046745, 0.065311, 0.083744, 0.102, 0.120024, 0.13776, 0.155153,
         0.172145, 0.18867, 0.204663, 0.220059, 0.2348, 0.248866, 0.262248, 0.274937, 0.286921,
         0.298154, 0.308573, 0.318116, 0.326725, 0.334425, 0.341308, 0.347471, 0.35301,
         0.357983, 0.362399, 0.366264, 0.369581, 0.37239, 0.374809, 0.37697, 0.379]
POST_Y = [0.00808, 0.024211, 0.04026, 0.05617, 0.071888, 0.087358, 0.102531, 0.117355,
          0.131779, 0.14575, 0.159199, 0.172059, 0.184261, 0.195745, 0.206497, 0.216514,
          0.225795, 0.234337, 0.242136, 0.249187, 0.255483, 0.261025, 0.265865, 0.270108,
          0.273859, 0.277222, 0.280256, 0.28296, 0.285328, 0.287354, 0.289055, 0.290509,
          0.291796, 0.293]


def odd(half):
    return [-v for v in reversed(half)] + list(half)


XS = odd(CURVE_X)
PRE = odd(PRE_Y)
POST = odd(POST_Y)


def pre(v):
    return ref.table(v, XS, PRE)


def post(v):
    return ref.table(v, XS, POST)


# ---- rounding ---------------------------------------------------------------
def d2i(x):
    if -0.5 <= x < 0.5:
        return 0
    s = 1.0 if x > 0 else -1.0
    a = x * s + 0.5
    c, n = 1.0, 0
    while a * 0.5 > c and n < 30:
        c, n = 2 * c, n + 1
    for bit in range(n - 1, -1, -1):
        t = c + 2.0 ** bit
        if t <= a:
            c = t
    return int(s * c)


def first_largest(v):
    p = 0
    for i in range(len(v)):
        if abs(v[i]) > abs(v[p]):
            p = i
    return p


def cmod(a, b):
    """The remainder that keeps the dividend's sign."""
    r = abs(a) % abs(b)
    return r if a >= 0 else -r


# ---- conversions ------------------------------------------------------------
def i2p(h, spb, dt):
    out = []
    for i in range(len(h)):
        acc = 0.0
        for k in range(i, max(-1, i - spb), -1):
            acc += h[k]
        out.append(dt * acc)
    return out


def i2s(h, dt):
    n = len(h)
    total = 0.0
    for v in h:
        total += v
    T = dt * total
    step = [0.0] * (2 * n)
    run = 0.0
    for i in range(n):
        step[n + i] = dt * run
        run += h[i]
    return [v - T / 2 for v in step]


def s2i(step, n, dt):
    s = step[n:2 * n]

    def at(k):
        return s[min(max(k, 0), n - 1)]

    return [(0.59 * (at(i + 1) - at(i - 1)) - 0.03 * (at(i + 3) - at(i - 3))) / dt
            for i in range(n)]


def p2i(pulse, spb, dt):
    n = len(pulse)
    work = [pulse[0]] * n + [0.0] * n
    for i in range(n):
        acc = 0.0
        k = i
        while k >= 0:
            acc += pulse[k]
            k -= spb
        work[n + i] = acc
    return s2i(work, n, dt)


def i2prbs(h, spb, dt):
    return ref.p2prbs(i2p(h, spb, dt), spb)


def prbs2i(prbs, n, spb, dt, lp64):
    return p2i(ref.prbs2p(prbs, n, spb, lp64), spb, dt)


# ---- the peaking filter -------------------------------------------------------
def filters(cs, T):
    terms, poles, residues = set_for(cs)
    return [ref.filter_coefficients(T, poles[s * terms:(s + 1) * terms],
                                    residues[s * terms:(s + 1) * terms], 1.0)
            for s in range(16)]


class Filter:
    """One setting's difference equation with the shared histories."""

    def __init__(self, n):
        self.x = [0.0] * (n + 1)
        self.y = [0.0] * (n + 1)

    def step(self, coef, v):
        num, fbk = coef
        N = len(fbk)
        x, y = self.x, self.y
        for k in range(N, 0, -1):
            y[k] = y[k - 1]
        acc = num[0] * v
        for k in range(N, 0, -1):
            acc = (num[k] * x[k - 1] + fbk[k - 1] * y[k]) + acc
            x[k] = x[k - 1]
        x[0] = v
        y[0] = acc
        return acc


def delay_samples(delay, T):
    r = delay / T + 0.5
    if r <= 0:
        return -1
    n = 1
    while r > n:
        n += 1
    return n - 1


def feedback_delay(delay, T):
    r = delay / T + 0.5
    return math.ceil(r) if r > 0 else 0


# ---- AMI_Init -----------------------------------------------------------------
class Params:
    def __init__(self, **kw):
        self.offset = 0.0
        self.cs = 3e-13
        self.phase_out = 150
        self.cdr_mode = AUTO
        self.ref = 0.0
        self.code = [8, 0, 0, 0, 0, 0]
        self.vga_mode = AUTO
        self.dfe_mode = AUTO
        self.offset_cancel = 0
        self.vref = 0.22
        self.mju = 0.002
        for k, v in kw.items():
            setattr(self, k, v)


def init(p, matrix, row, aggressors, T, bit_time, lp64):
    N = 0
    while N < bit_time / T - 0.5:
        N += 1
    coefs = filters(p.cs, T)
    mju = p.mju
    dfe_taps = [p.code[0] * mju, -p.code[1] * mju, -p.code[2] * mju, -p.code[3] * mju,
                -p.code[4] * mju, p.code[5] * mju]
    S = p.code[0]
    d = [-p.code[k + 1] for k in range(4)]
    O = 0
    if p.offset_cancel == 1:
        O = max(-31, min(31, d2i(-6 * p.offset / mju)))
    corr = O * mju + p.offset
    cols = [list(matrix[c * row:(c + 1) * row]) for c in range(aggressors + 1)]

    def filt(v, s):
        f = Filter(len(coefs[s][1]))
        return [f.step(coefs[s], x) for x in v]

    if p.vga_mode in (AUTO, ADAPT):
        best, best_s = 1.0, 0
        for s in range(16):
            b2 = i2p(filt(cols[0], s), N, T)
            b2 = [pre(v * 0.5 + p.offset) + corr for v in b2]
            m = first_largest(b2)
            if p.cdr_mode in (OFF, FIXED):
                at = (m // N) * N + d2i(float(p.phase_out) * N / 256)
                m = at if at < row else row - 1
            b2 = [post(v) + p.offset for v in b2]
            dist = abs(b2[m] - 3 * p.offset - p.vref - 0.02)
            if dist < best:
                best, best_s = dist, s
        S = best_s

    cols = [filt(c, S) for c in cols]
    c0 = cols[0]
    b2 = [pre(v + p.offset) + corr for v in i2s(c0, T)]
    b1 = s2i(b2, row, T)
    if p.dfe_mode in (AUTO, ADAPT):
        peak = first_largest(b1)
        pos = [(peak + (k + 1) * N) % row for k in range(6)]
        if p.dfe_mode == AUTO:
            dfe_taps = [-b1[c] * T * N for c in pos]
        for k in range(6):
            b1[pos[k]] = b1[pos[k]] + dfe_taps[k] / T
        limits = [31, 15, 7, 3]
        for k in range(4):
            code = d2i(dfe_taps[k] / mju * 0.5)
            d[k] = max(-limits[k], min(0 if k == 0 else limits[k], code))
    if p.dfe_mode == ADAPT:
        d = [-p.code[k + 1] for k in range(4)]

    if p.cdr_mode in (AUTO, ADAPT):
        P = first_largest(b1)
        g = (P + N // 2 - 1) % row
        edge = float(cmod(g - N // 2, N))
        if edge < -1:
            edge += N
        data = float(g % N)
        phase = (g % N) * T
    else:
        data = float(N) * p.phase_out / 256
        edge = float((p.phase_out + 128) % 256) * N / 256
        phase = float(p.phase_out) / 256 * N * T

    L = 127 * N
    w = [pre(v + p.offset) + corr for v in i2prbs(c0, N, T)]
    assert len(w) == L
    c0 = prbs2i(w, row, N, T, lp64)
    P = first_largest(c0)
    k0 = P + N // 2
    j = feedback_delay(5e-11, T)
    i = feedback_delay(4e-11, T)
    for t, at in enumerate([k0 + j, k0 + i + N, k0 + i + 2 * N, k0 + i + 3 * N]):
        if at < row:
            c0[at] += 2 * d[t] * mju / T
    w = [post(v) + p.offset for v in i2prbs(c0, N, T)]
    c0 = prbs2i(w, row, N, T, lp64)
    cols[0] = c0

    codes = [p.code[0], -p.code[1], -p.code[2], -p.code[3], -p.code[4], p.code[5]]
    if p.vga_mode in (AUTO, ADAPT):
        start = S if p.vga_mode == AUTO else p.code[0]
        codes[0] = start
        dfe_taps[0] = float(start)
    if p.dfe_mode in (AUTO, ADAPT):
        for k in range(4):
            codes[k + 1] = d[k]
            dfe_taps[k + 1] = float(d[k])
    if p.offset_cancel == 1:
        codes[5] = O
        dfe_taps[5] = float(O)
    reported = [S, -d[0], -d[1], -d[2], -d[3], -O]
    state = dict(N=N, T=T, coefs=coefs, codes=codes, taps=dfe_taps, data=data, edge=edge,
                 phase=phase)
    return cols, reported, state


# ---- AMI_GetWave --------------------------------------------------------------
def sign(v):
    return 1.0 if v > 0 else -1.0


class Loop:
    """The waveform loop's state from the hand-over, stepped sample by sample."""

    def __init__(self, p, st):
        self.p = p
        self.N = st["N"]
        self.T = st["T"]
        self.coefs = st["coefs"]
        self.codes = list(st["codes"])
        self.taps = list(st["taps"])
        self.edge = st["edge"]
        self.data = st["data"]
        self.phase = st["phase"]
        self.filter = Filter(len(self.coefs[0][1]))
        self.line1 = [0.0] * (delay_samples(5e-11, self.T) + 1)
        self.line2 = [0.0] * (delay_samples(4e-11, self.T) + 1)
        self.pos1 = self.pos2 = 0
        self.hist = [0.0] * 5
        self.count_lo = self.count_hi = 0
        self.prev = 0.0
        self.edge_dec = 0.0
        self.votes = 0
        self.pd_toggle = self.cdr_div = self.adapt_div = 0
        self.pipe = [0, 0, 0, 0]
        self.err_hi = self.err_lo = 0.0

    def block(self, wave):
        p, N, T = self.p, self.N, self.T
        c = list(self.codes)
        h = self.hist
        UI = N * T
        times = []
        out = []
        for x_in in wave:
            t_now = self.count_hi * (T * WRAP) + self.count_lo * T
            s_set = c[0] if 0 <= c[0] < 16 else 0
            v = self.filter.step(self.coefs[s_set], x_in)
            v = pre(v + p.offset) + (c[5] * p.mju + p.offset)
            f2 = p.mju * (c[2] * h[1] + c[3] * h[2] + c[4] * h[3])
            f1 = c[1] * h[0] * p.mju
            self.line2[self.pos2] = f2
            self.pos2 = (self.pos2 + 1) % len(self.line2)
            self.line1[self.pos1] = f1
            self.pos1 = (self.pos1 + 1) % len(self.line1)
            v = v + self.line1[self.pos1] + self.line2[self.pos2]
            v = post(v) + p.offset
            out.append(v)
            q = self.prev
            x = self.edge
            if x < 0:
                self.phase = math.fmod((self.data + 1) * T + t_now, UI)
                times.append((x + 1) * T + t_now)
                self.edge_dec = sign((x + 1) * v - x * q + 0.02 * self.edge_dec)
                self.edge = x + (1 + p.ref) * N - 1
            else:
                self.edge = x - 1
            y = self.data
            if y < 0:
                s = (y + 1) * v - y * q
                dd = sign(s + 0.02 * h[0])
                self.err_hi = sign(s - p.vref + 0.02 * self.err_hi)
                self.err_lo = sign(s + p.vref + 0.02 * self.err_lo)
                for k in range(4, 0, -1):
                    h[k] = h[k - 1]
                h[0] = dd
                if self.pd_toggle == 0:
                    self.pd_toggle = 1
                else:
                    self.pd_toggle = 0
                    self.cdr_div = 0 if self.cdr_div >= 9 else self.cdr_div + 1
                    self.adapt_div = self.adapt_div + 1 if self.adapt_div < 31 else 0
                    self.votes += d2i((h[1] - h[0]) * self.edge_dec)
                    if self.cdr_div == 0:
                        qs = self.pipe[3]
                        self.edge = self.edge + qs * (1 + p.ref) * (1.0 / 256) * N
                        self.pipe[3], self.pipe[2], self.pipe[1] = (self.pipe[2], self.pipe[1],
                                                                    self.pipe[0])
                        self.pipe[0] = 1 if self.votes > 0.5 else -1 if self.votes < -0.5 else 0
                        self.votes = 0
                    if self.adapt_div == 0:
                        self.adapt((dd * self.err_hi) * self.err_lo, c)
                self.data = self.edge + float(N // 2)
            else:
                self.data = y - 1
            self.count_lo += 1
            if self.count_lo == WRAP:
                self.count_lo = 0
                self.count_hi += 1
            self.prev = v
        self.codes = c
        report = [d2i(self.phase / UI * 256), c[0], -c[1], -c[2], -c[3], -c[4], -c[5]]
        return out, times, report

    def adapt(self, e, c):
        p, taps, h = self.p, self.taps, self.hist

        def limit(v, lo, hi):
            return lo if v < lo else hi if v > hi else v

        if p.vga_mode in (AUTO, ADAPT):
            taps[0] = limit(taps[0] - 0.125 * e * h[0], 0, 15)
            c[0] = d2i(taps[0])
        if p.dfe_mode in (AUTO, ADAPT):
            lim = [0, 31, 15, 7, 3]
            for k in range(1, 5):
                taps[k] = limit(taps[k] - 0.125 * e * h[k], -lim[k], lim[k])
            taps[1] = taps[1] if taps[1] < 0 else 0.0
            for k in range(1, 5):
                c[k] = d2i(taps[k])
        if p.offset_cancel == 1:
            taps[5] = limit(taps[5] - 0.125 * e, -31, 31)
            c[5] = d2i(taps[5])


# ---- inputs -------------------------------------------------------------------
ROW = 4096
WAVE = 6400
BLOCKS = [1000, 777]


def channel(T, delay, width, area=1.0, row=ROW):
    """A pulse x^3 e^-x, x = (i - delay) / width, of `area` V s per volt. A
    negative delay starts the response already under way at sample 0."""
    h = [0.0] * row
    for i in range(row):
        x = (i - delay) / width
        if x > 0:
            h[i] = x ** 3 * math.exp(-x)
    total = 0.0
    for v in h:
        total += v
    total *= T
    return [area * v / total for v in h]


def received(T, spb, h, bits, scale):
    """NRZ levels of +-0.5 * scale through h."""
    levels = [(0.5 if b else -0.5) * scale for b in bits for _ in range(spb)]
    n = min(WAVE, len(levels))
    taps = h[:900]
    out = []
    for i in range(n):
        acc = 0.0
        for k in range(min(i + 1, len(taps))):
            acc += taps[k] * levels[i - k]
        out.append(T * acc)
    return out


def prbs7_bits(count):
    reg = 0x7F
    out = []
    for _ in range(count):
        bit = ((reg >> 6) ^ (reg >> 5)) & 1
        reg = ((reg << 1) | bit) & 0x7F
        out.append(bit)
    return out


def clock_room(size, T, bit_time):
    """The entries of the smallest clock_times a host may give for a block:
    one per whole bit. At a ratio within 1e-9 of whole samples per bit the
    host counts size // k; otherwise the least of the exact count (in
    rationals) and the two floating-point quotients a host may work out."""
    if not (size > 0 and T > 0 and bit_time > 0):
        return 0
    ratio = bit_time / T
    k = round(ratio)
    if k >= 1 and abs(ratio - k) <= 1e-9 * k:
        return size // k if k <= size else 0
    bits = size * T / bit_time
    if not bits >= 1:
        return 0
    if not bits < size:
        return size
    exact = math.floor(Fraction(size) * Fraction(T) / Fraction(bit_time))
    return min(math.floor(bits), math.floor(size / ratio), exact)


class ClockCarry:
    """Edges beyond a call's room wait, up to 16, and go first in the next
    call's array; past that they are lost."""
    CAPACITY = 16

    def __init__(self):
        self.waiting = []
        self.dropped = 0

    def deliver(self, edges, room):
        out = []
        while self.waiting and len(out) < room:
            out.append(self.waiting.pop(0))
        for t in edges:
            if len(out) < room:
                out.append(t)
            elif len(self.waiting) < self.CAPACITY:
                self.waiting.append(t)
            else:
                self.dropped += 1
        return out


def blocks_of(total):
    out, i = [], 0
    while total > 0:
        b = min(BLOCKS[i % len(BLOCKS)], total)
        out.append(b)
        total -= b
        i += 1
    return out


class Case:
    def __init__(self, name, text, params, aggressors=0, delay=20, width=10.0, area=0.35,
                 scale=1.0, T=3.125e-12, bit_time=100e-12):
        self.name, self.text, self.p = name, text, params
        self.aggressors, self.delay, self.width, self.area = aggressors, delay, width, area
        self.scale, self.T, self.bit_time = scale, T, bit_time


CASES = [
    Case("nominal_auto_aggressor", "(Pyx_Tessaron_Rx)", Params(), aggressors=1),
    Case("nominal_fixed_aggressor",
         "(Pyx_Tessaron_Rx (preamp (offset 0.01)) (CDR1 (mode \"fixed\") (phase_out 150)) "
         "(coeff (VGA_mode \"fixed\") (mode \"fixed\") (0 9) (1 3) (2 2) (3 1) (4 2) (5 1)))",
         Params(offset=0.01, cdr_mode=FIXED, vga_mode=FIXED, dfe_mode=FIXED,
                code=[9, 3, 2, 1, 2, 1]), aggressors=1),
    Case("large_adapt",
         "(Pyx_Tessaron_Rx (preamp (offset 0.005) (cs 5e-13)) (coeff (VGA_mode \"adapt\") "
         "(mode \"adapt\") (offset_cancel 1) (0 6) (1 10) (2 3) (3 -2) (4 1)))",
         Params(offset=0.005, cs=5e-13, vga_mode=ADAPT, dfe_mode=ADAPT, offset_cancel=1,
                code=[6, 10, 3, -2, 1, 0]), delay=16, width=11.0),
    # Weak enough that many data samples lie within the slicer's hysteresis,
    # with feedback codes that make each decision show in the output.
    Case("medium_fixed_weak",
         "(Pyx_Tessaron_Rx (preamp (cs 2e-13)) (CDR1 (mode \"fixed\") (phase_out 100)) "
         "(coeff (VGA_mode \"fixed\") (mode \"fixed\") (0 0) (1 5) (2 2)))",
         Params(cs=2e-13, cdr_mode=FIXED, phase_out=100, vga_mode=FIXED, dfe_mode=FIXED,
                code=[0, 5, 2, 0, 0, 0]), width=9.0, area=1.0, scale=0.03),
    Case("small_auto_aggressors",
         "(Pyx_Tessaron_Rx (preamp (cs 5e-14) (offset -0.004)) (coeff (offset_cancel 1) "
         "(Vref 0.2)))",
         Params(cs=5e-14, offset=-0.004, offset_cancel=1, vref=0.2), aggressors=2, delay=24,
         width=8.0, area=0.25),
    # The pulse response peaks in the last bit of the row, sampled at its end.
    Case("small_late_peak",
         "(Pyx_Tessaron_Rx (preamp (cs 5e-14)) (CDR1 (mode \"fixed\") (phase_out 255)) "
         "(coeff (mode \"fixed\")))",
         Params(cs=5e-14, cdr_mode=FIXED, phase_out=255, dfe_mode=FIXED), delay=ROW - 70,
         width=9.0),
    # A response already under way at its first sample.
    Case("medium_first_sample_not_zero",
         "(Pyx_Tessaron_Rx (preamp (cs 2e-13)) (coeff (mode \"adapt\") (1 4) (2 1)))",
         Params(cs=2e-13, dfe_mode=ADAPT, code=[8, 4, 1, 0, 0, 0]), aggressors=1, delay=-6,
         width=10.0),
    # 4 ps, 25 samples per bit: the feedback delays are 12.5 and 10 samples,
    # the half bit 12.
    Case("nominal_fractional_delays",
         "(Pyx_Tessaron_Rx (coeff (mode \"fixed\") (1 6) (2 3) (3 2) (4 1)))",
         Params(dfe_mode=FIXED, code=[8, 6, 3, 2, 1, 0]), delay=15, width=8.0, T=4e-12),
]


def array(name, values):
    body = ",\n    ".join(float(v).hex() for v in values)
    return "inline constexpr double %s[] = {\n    %s};\n" % (name, body)


def ints(name, values):
    return "inline constexpr int %s[] = {%s};\n" % (name, ", ".join(str(v) for v in values))


def main():
    parts = ["// Generated by tools/make_rx_reference_vectors.py; do not edit.\n"]
    rows = []
    for index, c in enumerate(CASES):
        sys.stderr.write("%s\n" % c.name)
        spb = round(c.bit_time / c.T)
        bits = prbs7_bits(WAVE // spb + 1)
        matrix = channel(c.T, c.delay, c.width, c.area)
        for a in range(c.aggressors):
            matrix += channel(c.T, c.delay + 7 * (a + 1), c.width * 1.5, 0.05 * (a + 1))
        # The waveform crosses a line like the first column's, arriving early.
        wave = received(c.T, spb, channel(c.T, min(c.delay, 24), c.width, c.area), bits,
                        c.scale)
        cols64, reported, st = init(c.p, matrix, ROW, c.aggressors, c.T, c.bit_time, True)
        cols32, _, _ = init(c.p, matrix, ROW, c.aggressors, c.T, c.bit_time, False)
        assert st["N"] == spb
        loop = Loop(c.p, st)
        out, times, reports = [], [], []
        at = 0
        sizes = blocks_of(len(wave))
        carry = ClockCarry()
        for size in sizes:
            o, t, r = loop.block(wave[at:at + size])
            at += size
            out += o
            times += carry.deliver(t, clock_room(size, c.T, c.bit_time))
            reports += r
        tag = "k%d" % index
        parts.append(array(tag + "Impulse", matrix))
        parts.append(array(tag + "Wave", wave))
        parts.append(array(tag + "Shaped64", [v for col in cols64 for v in col]))
        # The builds differ only in the through column's pattern conversions.
        parts.append(array(tag + "Shaped32", cols32[0]))
        parts.append(ints(tag + "Reported", reported))
        parts.append(ints(tag + "Codes", st["codes"]))
        parts.append(array(tag + "Taps", st["taps"]))
        parts.append(array(tag + "Start", [st["data"], st["edge"], st["phase"]]))
        parts.append(array(tag + "Out", out))
        parts.append(array(tag + "Times", times if times else [-1.0]))
        parts.append(ints(tag + "Reports", reports))
        parts.append(ints(tag + "Blocks", sizes))
        rows.append('    {"%s", R"(%s)", %s, %s, %d, %sImpulse, %sWave, %d, %sShaped64,\n'
                    '     %sShaped32, %sReported, %sCodes, %sTaps, %sStart, %sOut, %sTimes, %d,\n'
                    '     %sReports, %sBlocks, %d},'
                    % (c.name, c.text, c.T.hex(), c.bit_time.hex(), c.aggressors, tag, tag,
                       len(wave), tag, tag, tag, tag, tag, tag, tag, tag, len(times), tag, tag,
                       len(sizes)))
    parts.append("inline constexpr long kRxRow = %d;\n" % ROW)
    parts.append(
        "struct RxReference {\n    const char *name;\n    const char *params;\n"
        "    double sample_interval;\n    double bit_time;\n"
        "    long aggressors;\n    const double *impulse; // (aggressors + 1) columns\n"
        "    const double *wave;\n    long wave_size;\n    const double *shaped64;\n"
        "    const double *shaped32; // column 0\n"
        "    const int *reported; // \"0\" .. \"5\" after AMI_Init\n"
        "    const int *codes;    // the record's codes after the hand-over\n"
        "    const double *taps;  // the adaptation accumulators after the hand-over\n"
        "    const double *start; // data countdown, edge countdown, clock phase\n"
        "    const double *out;\n    const double *times;\n    long ntimes;\n"
        "    const int *reports;  // per block: phase_out, \"0\" .. \"5\"\n"
        "    const int *blocks;\n    int nblocks;\n};\n"
        "inline constexpr RxReference kRxReferences[] = {\n" + "\n".join(rows) + "\n};\n")
    with open(OUT, "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
