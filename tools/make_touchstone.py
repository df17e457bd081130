#!/usr/bin/env python3
"""Writes tests/data/touchstone/: small Touchstone files of channels known in
closed form, each in several encodings, so that every reading must give the
same response.

- matched_line: an ideal matched line, S21 = exp(-j w tau), tau = 300 ps,
  no reflection; its impulse response is a delayed pulse of unit area.
- rc: a first-order RC low-pass behind a 100 ps delay, S21 = exp(-j w tau) /
  (1 + j w RC), RC = 20 ps; its step response is 1 - exp(-(t - tau) / RC).
- lossy: a causal lossy line behind a 400 ps delay, S21 = exp(-a (j x)^0.5
  - b (j x)^0.9) exp(-j w tau), x = f / fN, fN = 5 GHz: a skin-effect term
  and a dielectric-like one, each the transform of a function that is zero
  before t = 0, so their product is causal and minimum phase. Its loss in
  dB is 6.4 x^0.5 + 9.6 x^0.9, 16 dB at fN (a and b chosen for that).
- lossy_linear_phase: the same magnitude with a linear phase, a pure 400 ps
  delay: a response symmetric about its peak, which no causal channel has.
- coupled: two coupled lossy lines as a 4-port, through T = lossy, near-end
  crosstalk N = 0.1 (j f / 10 GHz) / (1 + j f / 10 GHz) and far-end crosstalk
  F = 0.05 (j f / 5 GHz) T between the lines, no reflection. Read in its own
  order, SDD21 = T - F; in the other order, SDD21 = N - F, at most -30 dB up
  to 1 GHz.

Each is written as a 2-port in RI, MA and DB, in Touchstone 1.1 and 2.0, and
the lossy line also as a 4-port of two uncoupled lines in both port orders
(odd/even: 1 to 3 and 2 to 4; sequential: 1 to 2 and 3 to 4); the linear
phase line as a 2-port in RI (1.1); the coupled lines in both port orders,
RI. Frequencies from 100 MHz to 30 GHz in steps of 100 MHz.

Run from the project root:  python3 tools/make_touchstone.py
"""
import cmath
import math
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "touchstone")
FREQS = [100e6 * k for k in range(1, 301)]


def matched(f):
    return cmath.exp(-2j * math.pi * f * 300e-12)


def rc(f):
    return cmath.exp(-2j * math.pi * f * 100e-12) / (1 + 2j * math.pi * f * 20e-12)


NEPER_DB = 20 / math.log(10)
# |exp(-a (j x)^p)| = exp(-a cos(p pi / 2) x^p): 6.4 dB and 9.6 dB at x = 1.
SKIN_A = 6.4 / (NEPER_DB * math.cos(math.pi / 4))
DIELECTRIC_B = 9.6 / (NEPER_DB * math.cos(0.45 * math.pi))


def lossy(f):
    jx = 1j * f / 5e9
    return cmath.exp(-SKIN_A * jx ** 0.5 - DIELECTRIC_B * jx ** 0.9) * cmath.exp(
        -2j * math.pi * f * 400e-12)


def lossy_linear_phase(f):
    return abs(lossy(f)) * cmath.exp(-2j * math.pi * f * 400e-12)


def near_end(f):
    jf = 1j * f / 10e9
    return 0.1 * jf / (1 + jf)


def far_end(f):
    return 0.05 * (1j * f / 5e9) * lossy(f)


def pair(v, fmt):
    if fmt == "RI":
        return "%.12e %.12e" % (v.real, v.imag)
    mag = abs(v)
    ang = math.degrees(cmath.phase(v))
    if fmt == "MA":
        return "%.12e %.10f" % (mag, ang)
    db = 20 * math.log10(mag) if mag > 0 else -300.0
    return "%.10f %.10f" % (db, ang)


def two_port(name, h, fmt, version):
    lines = ["! %s: closed-form test channel, %s, Touchstone %s" % (name, fmt, version)]
    if version == "2.0":
        lines += ["[Version] 2.0", "# GHz S %s R 50" % fmt, "[Number of Ports] 2",
                  "[Two-Port Data Order] 21_12", "[Number of Frequencies] %d" % len(FREQS),
                  "[Reference] 50 50", "[Network Data]"]
    else:
        lines.append("# GHz S %s R 50" % fmt)
    zero = complex(0, 0)
    for f in FREQS:
        s21 = h(f)
        # 1.x and 21_12: S11 S21 S12 S22
        lines.append("%.6f %s %s %s %s" % (f / 1e9, pair(zero, fmt), pair(s21, fmt),
                                           pair(s21, fmt), pair(zero, fmt)))
    if version == "2.0":
        lines.append("[End]")
    return "\n".join(lines) + "\n"


def four_port(name, h, fmt, order, next_f=None, fext_f=None):
    coupling = "coupled" if next_f else "uncoupled"
    lines = ["! %s: two %s lines, %s ports, %s" % (name, coupling, order, fmt),
             "# GHz S %s R 50" % fmt]
    for f in FREQS:
        s = [[complex(0, 0)] * 4 for _ in range(4)]
        # Line A from a0 to a1, line B from b0 to b1.
        a0, a1, b0, b1 = (0, 2, 1, 3) if order == "odd_even" else (0, 1, 2, 3)
        for p, q in ((a0, a1), (b0, b1)):
            s[p][q] = s[q][p] = h(f)
        if next_f:
            for p, q in ((a0, b0), (a1, b1)):
                s[p][q] = s[q][p] = next_f(f)
            for p, q in ((a0, b1), (b0, a1)):
                s[p][q] = s[q][p] = fext_f(f)
        # 1.x four-port: one matrix row per line, the first after the frequency.
        for i in range(4):
            row = " ".join(pair(s[i][j], fmt) for j in range(4))
            lines.append(("%.6f " % (f / 1e9) if i == 0 else "         ") + row)
    return "\n".join(lines) + "\n"


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, h in (("matched_line", matched), ("rc", rc), ("lossy", lossy)):
        for fmt in ("RI", "MA", "DB"):
            for version in ("1.1", "2.0"):
                tag = "v2" if version == "2.0" else "v1"
                with open(os.path.join(OUT, "%s_%s_%s.s2p" % (name, fmt.lower(), tag)), "w") as f:
                    f.write(two_port(name, h, fmt, version))
    for order in ("odd_even", "sequential"):
        for fmt in ("RI", "DB"):
            with open(os.path.join(OUT, "lossy_%s_%s.s4p" % (order, fmt.lower())), "w") as f:
                f.write(four_port("lossy", lossy, fmt, order))
        with open(os.path.join(OUT, "coupled_%s_ri.s4p" % order), "w") as f:
            f.write(four_port("coupled", lossy, "RI", order, near_end, far_end))
    with open(os.path.join(OUT, "lossy_linear_phase_ri_v1.s2p"), "w") as f:
        f.write(two_port("lossy_linear_phase", lossy_linear_phase, "RI", "1.1"))


if __name__ == "__main__":
    main()
