// The receiver's fixed design values, shared by its parameters, its record,
// its AMI_Init and its AMI_GetWave.
#ifndef PYX_TESSARON_RX_CONSTANTS_H
#define PYX_TESSARON_RX_CONSTANTS_H

#include "../../toolkit/prbs7.h"

namespace pyx_rx {

// The peaking filter's settings, selected by code 0.
constexpr int kSettings = 16;

// The codes: the setting, the four feedback taps and the offset code, in
// the order of the DFE record's taps.
constexpr int kCodes = 6;

// The largest magnitude of each code: the setting (0 .. 15), then the four
// feedback taps, each later tap with half the reach of the one before, as
// the cursors it cancels are smaller.
constexpr int kTapLimit[5] = {kSettings - 1, 31, 15, 7, 3};
// The offset-cancellation code runs over -31 .. 31, a 5-bit magnitude.
constexpr int kOffsetLimit = 31;
// The DFE record's tap range in codes: a signed 6-bit code, wide enough
// for every limit above.
constexpr int kDfeCodeMin = -32;
constexpr int kDfeCodeMax = 31;

// Sign-sign adaptation moves a code by one eighth of a step, so that one
// error decision cannot change a code, only a consistent run of them.
constexpr double kStep = 0.125;
// A slicer adds this weight of its own last decision (in volts): a little
// hysteresis, so that noise about the threshold does not toggle it. The
// setting search aims at the level where the error slicer, last below,
// switches: Vref plus this.
constexpr double kHysteresis = 0.02;

// The phase detector decides after this many votes; the CDR record's vote
// limit is the same count.
constexpr int kPhaseDecisionEvery = 10;
// The phase moves in steps of 1/256 bit, the resolution of "phase_out".
constexpr double kPhaseStep = 1.0 / 256;
// Decisions the CDR keeps: the current one and one per feedback tap.
constexpr int kDecisionHistory = 5;
// No error window: the receiver runs its own error slicers.
constexpr double kNoErrorTime = -1;

// The feedback paths' fixed delays (seconds): both close within one bit at
// 10 Gb/s; tap 1 has a path of its own, taps 2 to 4 share one.
constexpr double kTap1Delay = 50e-12;
constexpr double kTapsDelay = 40e-12;

// Both amplifier stages' edges take 7 % of a bit.
constexpr double kRiseFallFraction = 0.07;

// AMI_Init's pattern passes run over PRBS7 periods of this many bits.
constexpr int kPatternBits = ami::kPrbsBits;

} // namespace pyx_rx

#endif
