// Building and releasing the receiver's instance record.
#ifndef PYX_TESSARON_RX_RECORD_H
#define PYX_TESSARON_RX_RECORD_H

#include "../message_scratch.h"
#include "Pyx_Tessaron_Rx.h"
#include "rx_parameters.h"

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
