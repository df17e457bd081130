#!/usr/bin/env python3
"""Writes multi-port Touchstone files of coupled differential lanes known in
closed form, and prints the figures the tests pin.

Layout of a file of N lanes (4N ports): line i (1 to 2N) runs from port i
on the left to port i + 2N on the right; lane L (from 0) is lines 2L+1 and
2L+2, its input pair (2L+1, 2L+2) on the left and its output pair
(2L+2N+1, 2L+2N+2) on the right.

Each lane's differential through response is a causal lossy line
  H(f) = exp(-a (j x)^0.5 - b (j x)^0.9) exp(-j 2 pi f tau),
  x = f / 5 GHz, tau = 400 ps, its loss in dB L (0.4 x^0.5 + 0.6 x^0.9)
  (a skin-effect and a dielectric term, each with the phase its loss
  implies, so the file passes the causality check),
and adjacent lanes couple, differentially only, with
  far end   F(f) = kf (j f / 5 GHz) H(f) E(f)  (from one lane's left pair to
            the other's right pair, and right to left),
  near end  N(f) = kn (1 - H(f)^2) E(f)       (left to left, right to right),
  E(f) = exp(-j 2 pi f 100 ps), the leads to the coupled section.
A differential response D between pairs (p, n) and (q, m) is written as
S(q,p) = S(m,n) = D/2 and S(q,n) = S(m,p) = -D/2, a through as
S(q,p) = S(m,n) = H, so that the mixed-mode response is D with no mode
conversion; the matrix is symmetric (reciprocal) and nothing reflects.

Files:
- examples/three_lanes.s12p: lanes of L = 12 dB, kf = 0.08, kn = 0.03;
  the README's victim is lane 1 (--ports 3,4,9,10), its aggressors lane 0
  driven from the left (ports 1,2: far end) and lane 2 driven from the
  right (ports 11,12: near end).
- tests/data/touchstone/two_lanes.s8p: lane 0 of L = 10 dB, lane 1 of
  L = 20 dB, kf = 0.05, kn = 0.02.

Frequencies from 100 MHz to 25 GHz in steps of 100 MHz, RI, 4 pairs a line.

Run from the project root:  python3 tools/make_crosstalk_touchstone.py
"""
import cmath
import math
import os

ROOT = os.path.join(os.path.dirname(__file__), "..")
FREQS = [100e6 * k for k in range(1, 251)]
TAU = 400e-12
LEAD = 100e-12
FN = 5e9


NEPER_DB = 20 / math.log(10)


def through(loss_db, f):
    # Causal: |exp(-a (j x)^p)| = exp(-a cos(p pi / 2) x^p), each term's
    # phase its loss's own; 0.4 and 0.6 of the loss at x = 1.
    jx = 1j * f / FN
    a = 0.4 * loss_db / (NEPER_DB * math.cos(math.pi / 4))
    b = 0.6 * loss_db / (NEPER_DB * math.cos(0.45 * math.pi))
    return cmath.exp(-a * jx ** 0.5 - b * jx ** 0.9) * cmath.exp(-2j * math.pi * f * TAU)


def lead(f):
    return cmath.exp(-2j * math.pi * f * LEAD)


def fext(kf, loss_db, f):
    return kf * 1j * (f / FN) * through(loss_db, f) * lead(f)


def next_(kn, loss_db, f):
    return kn * (1 - through(loss_db, f) ** 2) * lead(f)


def matrix(losses, kf, kn, f):
    lanes = len(losses)
    ports = 4 * lanes
    s = [[0j] * ports for _ in range(ports)]

    def pairs(lane):
        left = (2 * lane, 2 * lane + 1)
        right = (2 * lane + 2 * lanes, 2 * lane + 1 + 2 * lanes)
        return left, right

    def put(a, b, d):
        (p, n), (q, m) = a, b
        for i, j, v in ((q, p, d / 2), (m, n, d / 2), (q, n, -d / 2), (m, p, -d / 2)):
            s[i][j] += v
            s[j][i] += v

    for lane, loss in enumerate(losses):
        left, right = pairs(lane)
        for i, j in ((left[0], right[0]), (left[1], right[1])):
            s[i][j] = s[j][i] = through(loss, f)
    for lane in range(lanes - 1):
        # The coupling of two adjacent lanes follows the lossier line.
        loss = max(losses[lane], losses[lane + 1])
        a_left, a_right = pairs(lane)
        b_left, b_right = pairs(lane + 1)
        put(a_left, b_right, fext(kf, loss, f))
        put(a_right, b_left, fext(kf, loss, f))
        put(a_left, b_left, next_(kn, loss, f))
        put(a_right, b_right, next_(kn, loss, f))
    return s


def pair_text(v):
    if v == 0:
        return "0 0"
    return "%.9e %.9e" % (v.real, v.imag)


def write(path, title, losses, kf, kn):
    ports = 4 * len(losses)
    lines = ["! %s" % title,
             "! closed-form coupled lanes, tools/make_crosstalk_touchstone.py",
             "# GHz S RI R 50"]
    for f in FREQS:
        s = matrix(losses, kf, kn, f)
        for i in range(ports):
            row = [pair_text(v) for v in s[i]]
            for k in range(0, ports, 4):
                lead = ("%.6f " % (f / 1e9)) if i == 0 and k == 0 else "  "
                lines.append(lead + " ".join(row[k:k + 4]))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def db(v):
    return -20 * math.log10(abs(v))


def main():
    write(os.path.join(ROOT, "examples", "three_lanes.s12p"),
          "three_lanes: three coupled differential lanes, 12 dB at 5 GHz",
          [12, 12, 12], 0.08, 0.03)
    write(os.path.join(ROOT, "tests", "data", "touchstone", "two_lanes.s8p"),
          "two_lanes: two coupled differential lanes, 10 dB and 20 dB at 5 GHz",
          [10, 20], 0.05, 0.02)
    # The figures the tests pin, at 5 GHz.
    print("two_lanes lane 0 loss %.6f dB" % db(through(10, FN)))
    print("two_lanes lane 1 loss %.6f dB" % db(through(20, FN)))
    print("two_lanes far end into lane 1 %.6f dB" % db(fext(0.05, 20, FN)))
    print("two_lanes near end into lane 1 %.6f dB" % db(next_(0.02, 20, FN)))


if __name__ == "__main__":
    main()
