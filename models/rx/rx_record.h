// Building and releasing the receiver's instance record.
#ifndef PYX_TESSARON_RX_RECORD_H
#define PYX_TESSARON_RX_RECORD_H

#include <vector>

#include "../message_scratch.h"
#include "Pyx_Tessaron_Rx.h"
#include "rx_parameters.h"
#include "rx_report_text.h"

// A host may size clock_times for the whole bits of its block alone; an
// edge beyond them waits here and is written first in the next call. While
// the clock is locked a few wait at most; past the capacity the newest are
// dropped and counted.
struct RxClockCarry {
    static constexpr int kCapacity = 16;
    double bit_time;         // s, as AMI_Init received it: the host sizes the array by it
    double edges[kCapacity]; // waiting times, a ring, oldest at `first`
    int first;               //
    int waiting;             // 0 .. kCapacity
    long long dropped;       // edges lost since AMI_Init
    long room_size, room;    // the last block size given (0: none yet) and its room
};

namespace pyx_rx {

// The peaking filter as the sum of its first-order sections, each a complex
// one-pole recursion y = P y + u0 x + u1 x_prev with P = e^{pT}, u0 = r (1 -
// Q), u1 = r (Q - P), Q = e^{pT/2}: the same sections the expanded recursion
// is built from, summed in section order. Each section's pole lies inside the
// unit circle, so this form stays stable where the expanded one, its poles
// crowding towards z = 1, is not.
struct SectionForm {
    int settings = 0;
    int terms = 0;
    bool every_setting = false;     // all settings run: the setting may change
    std::vector<Complex> P, u0, u1; // settings * terms, setting-major
    std::vector<double> re, im;     // the sections' state, the same layout
    double prev_in = 0;             // the previous input sample

    // Setting s over n samples from rest, in may be out; leaves the state
    // as it was.
    void from_rest(const double *in, long n, int s, double *out) const;
    // The waveform in place, carrying the state on: the running settings
    // all take each sample, setting s gives the output.
    void run(double *w, long n, int s);
};

// The record AMI_Init allocates: the exported record first, so that the
// handle is its address, and what only this model reads after it.
struct Instance {
    RxModel model;
    SectionForm *sections;    // null: the expanded recursion runs
    RxClockCarry clock_carry; // bit_time 0 until AMI_Init sets the blocks up
    // The waveform's non-finite samples: each is replaced by the last finite
    // input sample before it (0 before any) and counted since AMI_Init.
    double held_input;
    long long replaced_inputs;
    ReportCache report; // the last report's text, for the next block
};

// A zeroed instance, or null when memory runs out.
RxModel *new_record();
// The instance whose exported record the handle points to.
inline Instance &instance_of(RxModel &rx) { return *reinterpret_cast<Instance *>(&rx); }
inline const Instance &instance_of(const RxModel &rx) {
    return *reinterpret_cast<const Instance *>(&rx);
}
// The section form that replaces the expanded recursion, or null.
SectionForm *section_form(const RxModel &rx);

// How far the expanded recursion of a setting may stray from the sum of its
// sections, as a fraction of the sum's largest magnitude, over at most
// kCheckLength samples of the impulse response.
constexpr double kFilterTolerance = 1e-3;
constexpr long kCheckLength = 65536;

// What the check of one setting found.
struct SettingCheck {
    double error = 0;    // largest difference, as a fraction of the peak
    bool stable = false; // feedback roots inside the margin
    bool ok() const { return stable && error <= kFilterTolerance; }
};
SettingCheck check_setting(const PeakingFilter &f, const SectionForm &form, int s, double T);

// Sets up every block and cell from the validated parameters, at N samples
// per bit (0: no usable bit, the peaking filter is left out so that samples
// pass through). Returns false when memory ran out.
bool build_blocks(RxModel *rx, const Parameters &p, int N, double sample_interval, double bit_time,
                  ami::MessageScratch &scratch);

// Setting s of the record's peaking filter from rest, in the form in force.
void apply_filter(const RxModel &rx, const double *in, int n, int s, double *out);

// Deletes every block in the record's field order, frees the cells, the
// trees and the texts, then the record itself. A null record does nothing.
void release(RxModel *rx);

} // namespace pyx_rx

#endif
