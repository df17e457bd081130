// Building and releasing the receiver's instance record.
#ifndef PYX_TESSARON_RX_RECORD_H
#define PYX_TESSARON_RX_RECORD_H

#include "../message_scratch.h"
#include "Pyx_Tessaron_Rx.h"
#include "rx_parameters.h"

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
};

namespace pyx_rx {

// Sets up every block and cell from the validated parameters, at N samples
// per bit (0: no usable bit, the peaking filter is left out so that samples
// pass through). Returns false when memory ran out.
bool build_blocks(RxModel *rx, const Parameters &p, int N, double sample_interval, double bit_time,
                  ami::MessageScratch &scratch);

// Deletes every block in the record's field order, frees the cells, the
// trees and the texts, then the record itself. A null record does nothing.
void release(RxModel *rx);

} // namespace pyx_rx

#endif
