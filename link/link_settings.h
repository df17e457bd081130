// What one link run is made of, as the user states it: the link's timing,
// its stimulus and flows, the channel and the models' settings. The single
// run reads it from the command line and the sweep from its file; both check
// and prepare it here, so both refuse the same things with the same words.
#ifndef AMI_LINK_LINK_SETTINGS_H
#define AMI_LINK_LINK_SETTINGS_H

#include <string>
#include <vector>

#include "link/channel/channel.h"
#include "link/link_models.h"
#include "link/link_simulation.h"

namespace ami_link {

struct LinkSettings {
    LinkConfig config;
    std::string flow = "both";
    double loss_db = 16;
    double delay = 200e-12;
    std::string impulse_path;
    std::string touchstone_path;
    std::string port_order = "odd-even";
    std::vector<std::string> tx_settings, rx_settings; // name=value
    std::string tx_string, rx_string;                  // whole strings
    // Whether the command line gave the built-in line's --loss or --delay,
    // or --port-order: with another channel they would mean nothing.
    bool line_given = false, port_order_given = false;
    std::string write_impulse;  // --write-impulse: where the channel's impulse goes
    CrosstalkOptions crosstalk; // --ports and the aggressors
};

// The default link's transmitter: a post-tap de-emphasis for its 16 dB line,
// enough that the statistical eye at 1e-12 and the time domain on PRBS15
// are both open.
inline constexpr char kDefaultTxSetting[] = "Tx_Post_Tap_Ctrl=50";

// What makes the link's own settings (timing, stimulus, flow, channel
// choice) unusable, or too large for this machine (link_limits.h), or
// empty when nothing does. Changes nothing.
std::string settings_problem(const LinkSettings &link);

// The flows that link.flow names, in link.config: statistical, time-domain
// or both.
void choose_flows(LinkSettings &link);

// The first two steps of every run: a SetupError with settings_problem's
// verdict when there is one, then the flows chosen.
void accept_settings(LinkSettings &link);

// The models of an accepted link from the kit, their parameters set and
// their libraries loaded (once per kit). Throws SetupError on anything the
// run could not use, LoadError on a library that cannot be loaded.
struct PreparedModels {
    ModelSetup tx, rx;
};
PreparedModels prepare_models(const LinkSettings &link, KitModels &kit);

// The link's channel at its sample interval.
Channel prepare_channel(const LinkSettings &link);

// --write-impulse: the channel made and written to link.write_impulse, one
// line printed; nothing else runs. A ChannelError when it cannot be.
void write_channel_impulse(const LinkSettings &link);

// Fewer bits compared than this after the receiver's Ignore_Bits and a BER
// says little: 1000 bits resolve a BER of 1e-3.
inline constexpr long kMinimumBitsCompared = 1000;

// What a user must know of a run, one line each without a prefix: a bit
// rate outside what a model's .ami file says it is made for; fewer bits
// compared than kMinimumBitsCompared (none at all included); each line of
// a model's AMI_Init message but its "**Info**" lines; each distinct "**Warning**" or "**Error**"
// text in a model's output strings (AMI_Init's and the receiver's reports).
std::vector<std::string> link_warnings(const LinkSettings &link, const PreparedModels &models,
                                       const LinkResult &result);

} // namespace ami_link

#endif
