#!/usr/bin/env python3
"""Writes models/rx/rx_filter_sets.inc: the receiver's four peaking-filter
sets (16 settings each), poles in rad/s and residues of sections
r * p / (p - s), setting-major, real part first.

The 3-term set is the device's measured fit and is stored as given. The other
three model the same equalizer with the preamplifier's capacitance "cs"
changing the loading at its output: each setting's 3-term response H3(s) is
multiplied by a loading factor F(s) with F(0) = 1, so every setting keeps its
gain at zero frequency (the sum of its residues) and its shape in the band,
and the product is expanded back into first-order sections:

  H(s) = H3(s) F(s) = sum_k c_k / (s - p_k),   c_k = lim (s - p_k) H(s),
  r_k = -c_k / p_k   (so that c / (s - p) = r p / (p - s)).

The poles of H are those of H3 and those of F, all simple. A pole of H3 keeps
its place with the residue scaled by F(p); a pole q of F gets the residue
H3(q) Res_F(q) / (-q). Complex poles come in adjacent conjugate pairs whose
residues are set exactly conjugate; real poles get real residues.

Loading factors (all unit gain at DC), each a product of pole-zero doublets,
so that a set stays within a fraction of a dB to a few dB of the 3-term
response at the same setting up to 10 GHz:
  below 1e-13 F:     a slow doublet (pole -3.4e7, zero -3.2e7: the light load
                     lifts the band by 6 %) and a complex doublet with poles
                     -4e10 +- 3e10 i (zeros -4.4e10 +- 3.3e10 i).
  1e-13 .. 2.75e-13: a doublet at the low edge of the band (pole -2.6e9,
                     zero -2.75e9) and two near the top (poles -5.65e10 and
                     -4.8e10, zeros -6.2e10 and -5e10).
  4.5e-13 and above: a doublet (pole -2.7e9, zero -2.55e9), complex doublets
                     with poles -3e10 +- 1.5e10 i and -8.36e10 +- 3.97e10 i,
                     and real ones with poles -6e10 and -7e10 (zeros close
                     to each).

Run from the project root:  python3 tools/make_rx_filter_sets.py
"""
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "models", "rx", "rx_filter_sets.inc")

# The 3-term set, settings 0 .. 15, terms (pole re, pole im, residue re, residue im).
THREE_TERM = [
    [(-36301794262.61385, 18187308190.16203, 0.6880570744908718, -1.162750206383022),
     (-36301794262.61385, -18187308190.16203, 0.6880570744908718, 1.162750206383022),
     (-11098807022.16124, 0.0, -0.6902381489817437, 0.0)],
    [(-38226145426.64374, 15328144716.12996, 0.6978201332398695, -1.490602643010026),
     (-38226145426.64374, -15328144716.12996, 0.6978201332398697, 1.490602643010026),
     (-11813770678.2652, 0.0, -0.6478542664797392, 0.0)],
    [(-26751289763.84781, 0.0, 4.827053871949732, 0.0),
     (-17064377312.06289, 0.0, -2.107981683358129, 0.0),
     (-49008845396.00077, 0.0, -1.900851188591603, 0.0)],
    [(-15249919059.05557, 16599735758.59696, 0.2631200551984426, -0.06978737322042607),
     (-15249919059.05557, -16599735758.59696, 0.2631200551984426, 0.06978737322042601),
     (-49008845396.00077, 0.0, 0.3730188896031149, 5.551115123125783e-17)],
    [(-36617272996.88734, 21045592018.25109, 1.060186415406845, -1.506647404537003),
     (-36617272996.88734, -21045592018.25109, 1.060186415406846, 1.506647404537003),
     (-12428077705.74815, 0.0, -1.144641830813691, 0.0)],
    [(-38345588779.33322, 19783991240.42251, 0.9751906279942826, -1.647153064398087),
     (-38345588779.33322, -19783991240.42251, 0.9751906279942826, 1.647153064398087),
     (-10987154819.25266, 0.0, -0.8750212559885651, 2.775557561562891e-17)],
    [(-9849081464.563217, 0.0, -0.7283991900689631, 0.0),
     (-44924774946.33404, 0.0, 21.25375400019859, 0.0),
     (-49008845396.00077, 0.0, -19.33622481012963, 0.0)],
    [(-37630939282.49462, 0.0, 8.09658285986356, 0.0),
     (-9335493897.554358, 0.0, -0.6987089551636577, 0.0),
     (-49008845396.00077, 0.0, -6.083783904699902, 0.0)],
    [(-35547246539.07465, 25442502264.3623, 1.16919962725869, -1.456786009613608),
     (-35547246539.07465, -25442502264.3623, 1.16919962725869, 1.456786009613608),
     (-10122777016.54396, 0.0, -0.8885992545173795, 0.0)],
    [(-37862348997.35804, 21468827380.54271, 1.239308635670589, -1.994784712945315),
     (-37862348997.35804, -21468827380.54271, 1.23930863567059, 1.994784712945315),
     (-9375266460.548803, 0.0, -0.8740972713411789, 2.62990390201008e-16)],
    [(-39506030273.71622, 16122967657.48818, 1.355915441295137, -3.060060846308937),
     (-39506030273.71622, -16122967657.48818, 1.355915441295136, 3.060060846308937),
     (-9036288613.226465, 0.0, -0.9361308825902728, -3.837229439164805e-17)],
    [(-40088293056.13255, 9253184170.030304, 1.515302486480861, -6.047852443497478),
     (-40088293056.13255, -9253184170.030304, 1.515302486480861, 6.047852443497478),
     (-8967487734.112848, 0.0, -1.066964972961723, -3.30012514221183e-17)],
    [(-30119831070.73293, 0.0, 8.617156360243486, 0.0),
     (-9295846998.266054, 0.0, -1.396885829436944, 0.0),
     (-49008845396.00077, 0.0, -5.030970530806544, 0.0)],
    [(-26968373816.21086, 0.0, 8.461869970773586, 0.0),
     (-9497474414.773447, 0.0, -1.713611597326856, 0.0),
     (-49008845396.00077, 0.0, -4.32427837344673, 0.0)],
    [(-25355354484.15172, 0.0, 8.955808212049277, 0.0),
     (-9610320422.890392, 0.0, -2.02911184023436, 0.0),
     (-49008845396.00077, 0.0, -4.235506371814917, 0.0)],
    [(-24682865160.72429, 0.0, 9.683748855982849, 0.0),
     (-9601712459.019556, 0.0, -2.2763294457166, 0.0),
     (-49008845396.00077, 0.0, -4.431159410266249, 0.0)],
]


class Factor:
    """F(s) = gain * prod(s - z) / prod(s - p), scaled so that F(0) = 1."""

    def __init__(self, zeros, poles):
        self.zeros = zeros
        self.poles = poles
        num = 1.0
        for z in zeros:
            num *= -z
        den = 1.0
        for p in poles:
            den *= -p
        self.gain = den / num

    def __call__(self, s):
        v = complex(self.gain)
        for z in self.zeros:
            v *= s - z
        for p in self.poles:
            v /= s - p
        return v

    def residue(self, q):
        """lim (s - q) F(s) at the simple pole q."""
        v = complex(self.gain)
        for z in self.zeros:
            v *= q - z
        for p in self.poles:
            if p != q:
                v /= q - p
        return v


def h3(setting, s):
    return sum(complex(r_re, r_im) * complex(p_re, p_im) / (complex(p_re, p_im) - s)
               for p_re, p_im, r_re, r_im in THREE_TERM[setting])


def pair(re, im):
    return [complex(re, im), complex(re, -im)]


FACTORS = {
    "kSetSmallCs": Factor([complex(-3.2e7)] + pair(-4.4e10, 3.3e10),
                          [complex(-3.4e7)] + pair(-4.0e10, 3.0e10)),
    "kSetMediumCs": Factor([complex(-2.75e9), complex(-6.2e10), complex(-5.0e10)],
                           [complex(-2.6e9), complex(-5.65e10), complex(-4.8e10)]),
    "kSetLargeCs": Factor([complex(-2.55e9)] + pair(-3.1e10, 1.55e10) + pair(-8.0e10, 3.8e10) +
                          [complex(-6.3e10), complex(-7.3e10)],
                          [complex(-2.7e9)] + pair(-3.0e10, 1.5e10) + pair(-8.36e10, 3.97e10) +
                          [complex(-6.0e10), complex(-7.0e10)]),
}


def expand(setting, factor):
    """The sections of H3 * F: H3's terms first, then F's poles."""
    terms = []
    for p_re, p_im, r_re, r_im in THREE_TERM[setting]:
        p = complex(p_re, p_im)
        r = complex(r_re, r_im)
        terms.append((p, r * factor(p)))  # c = -r p F(p), r' = -c / p = r F(p)
    for q in factor.poles:
        c = h3(setting, q) * factor.residue(q)
        terms.append((q, -c / q))
    return make_exact_pairs(terms)


def make_exact_pairs(terms):
    """Real poles get real residues; each complex pole is followed by its
    conjugate, whose residue is set to the exact conjugate."""
    out = []
    i = 0
    while i < len(terms):
        p, r = terms[i]
        if p.imag == 0:
            out.append((p, complex(r.real, 0.0)))
            i += 1
            continue
        q, _ = terms[i + 1]
        assert q == p.conjugate(), "conjugate poles must be adjacent"
        upper = (p, r) if p.imag > 0 else (q, terms[i + 1][1])
        out.append(upper)
        out.append((upper[0].conjugate(), upper[1].conjugate()))
        i += 2
    return out


def three_term(setting):
    return [(complex(a, b), complex(c, d)) for a, b, c, d in THREE_TERM[setting]]


def emit(name, sets):
    n = len(sets[0])
    lines = [f"inline constexpr int {name}Terms = {n};",
             f"inline constexpr Complex {name}Poles[16 * {n}] = {{"]
    for s, terms in enumerate(sets):
        lines.append(f"    // setting {s}")
        for p, _ in terms:
            lines.append(f"    {{{p.real!r}, {p.imag!r}}},")
    lines.append("};")
    lines.append(f"inline constexpr Complex {name}Residues[16 * {n}] = {{")
    for s, terms in enumerate(sets):
        lines.append(f"    // setting {s}")
        for _, r in terms:
            lines.append(f"    {{{r.real!r}, {r.imag!r}}},")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parts = ["// Generated by tools/make_rx_filter_sets.py; do not edit.",
             "// The receiver's peaking-filter sets: setting s, term k at s * Terms + k.", ""]
    parts.append(emit("kSetNominalCs", [three_term(s) for s in range(16)]))
    for name, factor in FACTORS.items():
        parts.append(emit(name, [expand(s, factor) for s in range(16)]))
    with open(OUT, "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()
