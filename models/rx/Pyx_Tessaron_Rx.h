// Unit Pyx_Tessaron_Rx: the receiver model. A peaking filter with 16
// settings, two amplifier curves around a decision-feedback summer, its own
// clock recovery and a sign-sign adaptation of the setting, the feedback
// codes and an offset code. Besides the three AMI functions it exports the
// preamplifier stage below.
#ifndef PYX_TESSARON_RX_H
#define PYX_TESSARON_RX_H

#include "../../toolkit/Orvane_AMI_Model.h"
#include "../../tree/IBIS_AMI_tree.h"
#include "../ami_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// ===== Preamplifier stage ==================================================
// A second-order, amplitude-dependent amplifier: for slow inputs the output is
// rload * E * (x + offset) with E = g1 / (1 + g1 R / 2), g1 = gm / (1 - rfeed
// gm), gm = gm_slope |x| + gm0 and R the selected resistance; a zero at
// 1 / (R cap) and poles at F = g2 / (2 cap) + 1 / (R cap) and 1 / (rload
// cload), discretised with the trapezoidal rule at dt. Copies of a record
// share its three state cells; exactly one copy is deleted.

typedef struct PreampStage {
    double gm_slope;  // A/V^2, coefficient of |x| in the transconductance
    double gm0;       // A/V, transconductance at zero input
    double *rsel;     // nsel selectable resistances, ohm (a copy)
    int nsel;         //
    double cap;       // F, works with the selected resistance
    double rload;     // ohm, load resistance; also scales the output
    double cload;     // F, load capacitance
    double rfeed;     // ohm, feedback resistance of the transconductance
    double offset;    // V, added to every input sample
    double *prev_in;  // state: the previous offset-shifted input
    double *integ;    // state: the integrator
    double *prev_out; // state: the previous internal current (before rload)
    double dt;        // s, the sample interval
} PreampStage;

// Copies rsel (nsel values) and starts the state at 0. When memory runs out
// the stage is returned with nsel 0 and null arrays; ApplyPreampStage then
// passes samples through.
AMI_EXPORT PreampStage SetStage(double gm_slope, double gm0, const double *rsel, int nsel,
                                double cap, double rload, double cload, double rfeed, double offset,
                                double dt) AMI_NOEXCEPT;
// Runs count samples from in to out (which may be in) with the resistance at
// index sel (clamped to 0 .. nsel - 1). hold != 0 leaves the state as it was.
// A sample whose transconductance makes a denominator zero, or whose result
// is not finite, repeats the previous output and leaves the running state
// unchanged, so one degenerate sample cannot poison the stage.
AMI_EXPORT void ApplyPreampStage(const double *in, int count, PreampStage stage, int sel, int hold,
                                 double *out) AMI_NOEXCEPT;
// Frees rsel, prev_in, integ and prev_out; a zeroed record frees nothing.
AMI_EXPORT void DeletePreampStage(PreampStage stage) AMI_NOEXCEPT;

// ===== Instance record =====================================================
// AMI_Init allocates it and hands it to the host as the memory handle; every
// AMI_GetWave works on it; AMI_Close releases everything it points to.

typedef struct RxModel {
    PreampStage preamp1;    // the stage with 16 selectable resistances
    PreampStage preamp2;    // the stage whose capacitance is "cs"
    PeakingFilter ctle;     // 16 settings from the set that "cs" selects
    DFE dfe;                // taps: the six adapted codes in the waveform loop
    CDR cdr;                // the waveform loop's clock state
    Table pre_table;        // amplifier curve before the feedback summer
    Table post_table;       // amplifier curve after it
    Delay dly_tap1;         // 5e-11 s: feedback tap 1
    Delay dly_taps;         // 4e-11 s: feedback taps 2 to 4
    RiseFall risefall1;     // set up, never applied
    RiseFall risefall2;     // set up, never applied
    double sample_interval; // s
    int *codes;             // 6: setting, tap codes 1..4 (working sign), offset code
    ControlMode vga_mode;   // of "VGA_mode"
    int offset_cancel;      // 0 or 1
    double vref;            // V, "Vref"
    double mju;             // V per code step, "Mju"
    double preamp_offset;   // V, "offset"
    int *pd_toggle;         // alternates 0, 1 at each data decision
    int *adapt_div;         // 0 .. 31; adaptation when it wraps to 0
    int *cdr_div;           // 0 .. 9; phase decision when it wraps to 0
    int *phase_pipe;        // 4 pending phase steps (-1, 0, +1), oldest last
    double *err_hi;         // last upper error slicer decision
    double *err_lo;         // last lower error slicer decision
    AmiTree params;         // the receiver tree
    AmiTree params_out;     // the report tree
    char *params_out_text;  // the last AMI_parameters_out
    char *message;          // msg of AMI_Init
} RxModel;

#ifdef __cplusplus
}
#endif

#endif
