// The receiver's two parameter trees: the receiver tree that AMI_Init reads,
// validates and reports, and the report tree of every AMI_GetWave.
#ifndef PYX_TESSARON_RX_PARAMETERS_H
#define PYX_TESSARON_RX_PARAMETERS_H

#include "../message_scratch.h"
#include "Pyx_Tessaron_Rx.h"

namespace pyx_rx {

// The values of the receiver tree after validation.
struct Parameters {
    double offset; // "preamp" "offset", V
    double cs;     // "preamp" "cs", F
    int phase_out; // "CDR1" "phase_out", 1/256 bit
    const char *cdr_mode;
    double ref;  // "CDR1" "ref"
    int code[6]; // "coeff" "0" .. "5"
    const char *vga_mode;
    const char *coeff_mode;
    int offset_cancel;
    double vref; // V
    double mju;  // V per code step
};

// Both trees with their defaults. False when memory ran out (whatever was
// built is released by free_trees).
bool build_trees(RxModel *rx);

// The reader's warnings, the "**Info** Configured" line, then the checks in
// their order: each invalid value is replaced and draws one warning.
void read_parameters(RxModel *rx, const char *parameters_in, ami::MessageScratch &scratch);

Parameters validated(const RxModel *rx);

// End of AMI_Init: the settled phase, setting, tap codes (parameter sign)
// and offset code into the receiver tree.
void report_settled(RxModel *rx, int phase_out, int setting, const int taps[4], int offset_code);

// End of AMI_GetWave: the reported leaves (the tracked phase code, then the
// six codes as reported) into the report tree.
void report_adapted(RxModel *rx, const int leaves[7]);

// Releases the values, the branch records and the children arrays.
void free_trees(RxModel *rx);

} // namespace pyx_rx

#endif
