// Unit Pyx_Tessaron_Tx: the transmitter model. An output filter with three
// settings ("Process" -1, 0, 1) followed by a three-tap, bit-spaced FFE whose
// outer weights come from two code-to-weight tables.
#ifndef PYX_TESSARON_TX_H
#define PYX_TESSARON_TX_H

#include "../../toolkit/Orvane_AMI_Model.h"
#include "../../tree/IBIS_AMI_tree.h"
#include "../ami_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// One transmitter instance: AMI_Init allocates it and hands it to the host as
// the memory handle; AMI_Close releases everything it points to.
typedef struct TxModel {
    PeakingFilter tx_filter; // three settings
    Table pre_tap_table;     // pre-tap code to weight, for the selected "Process"
    Table post_tap_table;    // post-tap code to weight
    TxFFE ffe;               // taps {pre, 1 + pre + post, post}, one bit apart
    int filter_setting;      // "Process" + 1
    AmiTree params;          // "Tx_Amp", "Tx_Pre_Tap_Ctrl", "Tx_Post_Tap_Ctrl", "Process"
    char *params_out_text;   // AMI_parameters_out, owned until AMI_Close
    char *message;           // msg, owned until AMI_Close
} TxModel;

#ifdef __cplusplus
}
#endif

#endif
