// The receiver's AMI_Close: the record and everything it owns.
#include "../float_mode.h"
#include "Pyx_Tessaron_Rx.h"
#include "rx_record.h"

extern "C" AMI_EXPORT long AMI_Close(void *AMI_memory) noexcept {
    const ami::FlushDenormals flush;
    pyx_rx::release(static_cast<RxModel *>(AMI_memory));
    return 1;
}
