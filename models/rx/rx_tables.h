// The receiver's constant data: the two amplifier curves, the preamplifier
// stages and the peaking-filter sets.
#ifndef PYX_TESSARON_RX_TABLES_H
#define PYX_TESSARON_RX_TABLES_H

#include <array>

#include "../../toolkit/Orvane_AMI_Model.h"
#include "rx_constants.h"

namespace pyx_rx {

// Both curves share 68 abscissae, -0.4 + i 0.8 / 67 rounded to six decimals,
// and are odd: point 67 - i is point i negated. The upper half, i = 34 .. 67:
constexpr int kCurvePoints = 68;
constexpr int kHalf = kCurvePoints / 2;
constexpr double kCurveX[kHalf] = {
    0.005970, 0.017910, 0.029851, 0.041791, 0.053731, 0.065672, 0.077612, 0.089552, 0.101493,
    0.113433, 0.125373, 0.137313, 0.149254, 0.161194, 0.173134, 0.185075, 0.197015, 0.208955,
    0.220896, 0.232836, 0.244776, 0.256716, 0.268657, 0.280597, 0.292537, 0.304478, 0.316418,
    0.328358, 0.340299, 0.352239, 0.364179, 0.376119, 0.388060, 0.400000};
constexpr double kPreCurve[kHalf] = {
    0.009368, 0.028085, 0.046745, 0.065311, 0.083744, 0.102,    0.120024, 0.13776,  0.155153,
    0.172145, 0.18867,  0.204663, 0.220059, 0.2348,   0.248866, 0.262248, 0.274937, 0.286921,
    0.298154, 0.308573, 0.318116, 0.326725, 0.334425, 0.341308, 0.347471, 0.35301,  0.357983,
    0.362399, 0.366264, 0.369581, 0.37239,  0.374809, 0.37697,  0.379};
constexpr double kPostCurve[kHalf] = {
    0.00808,  0.024211, 0.04026,  0.05617,  0.071888, 0.087358, 0.102531, 0.117355, 0.131779,
    0.14575,  0.159199, 0.172059, 0.184261, 0.195745, 0.206497, 0.216514, 0.225795, 0.234337,
    0.242136, 0.249187, 0.255483, 0.261025, 0.265865, 0.270108, 0.273859, 0.277222, 0.280256,
    0.28296,  0.285328, 0.287354, 0.289055, 0.290509, 0.291796, 0.293};

// All 68 points of an odd curve from its upper half.
constexpr std::array<double, kCurvePoints> odd_curve(const double (&upper)[kHalf]) {
    std::array<double, kCurvePoints> all{};
    for (int i = 0; i < kHalf; ++i) {
        all[static_cast<size_t>(kHalf + i)] = upper[i];
        all[static_cast<size_t>(kHalf - 1 - i)] = -upper[i];
    }
    return all;
}

// The preamplifier stages.
constexpr double kPreamp1Resistances[kSettings] = {1150, 980, 820, 700, 580, 490, 410, 340,
                                                   270,  230, 180, 140, 105, 75,  45,  20};
constexpr double kPreamp2Resistance = 400;
struct StageValues {
    double gm_slope, gm0, rload, cload, rfeed;
};
constexpr StageValues kPreamp1 = {-0.0015675, 0.0043264, 280, 5e-14, 115};
constexpr double kPreamp1Cap = 4e-14;
constexpr StageValues kPreamp2 = {-2.037e-4, 0.002328, 400, 5e-14, 200};

#include "rx_filter_sets.inc"

// A pole/residue set: kSettings settings of `terms` sections, setting-major.
struct FilterSet {
    int terms;
    const Complex *poles;
    const Complex *residues;
};

// "cs" chooses the set: below 1e-13, below 2.75e-13, below 4.5e-13, above.
inline FilterSet filter_set_for(double cs) {
    if (cs < 1e-13)
        return {kSetSmallCsTerms, kSetSmallCsPoles, kSetSmallCsResidues};
    if (cs < 2.75e-13)
        return {kSetMediumCsTerms, kSetMediumCsPoles, kSetMediumCsResidues};
    if (cs < 4.5e-13)
        return {kSetNominalCsTerms, kSetNominalCsPoles, kSetNominalCsResidues};
    return {kSetLargeCsTerms, kSetLargeCsPoles, kSetLargeCsResidues};
}

} // namespace pyx_rx

#endif
