// The receiver's peaking filter alone, from the model itself: its AMI_Init
// returns a crosstalk column through the peaking filter only, so a unit
// impulse in that column comes back as the filter's impulse response.
#ifndef AMI_LINK_RECEIVER_FILTER_H
#define AMI_LINK_RECEIVER_FILTER_H

#include <string>
#include <vector>

#include "link/link_models.h"
#include "link/link_simulation.h"

namespace ami_link {

// The impulse response (1/s, config's sample interval, config.row()
// samples) of the receiver's peaking filter with the receiver at
// `parameters`, beside the through channel `through` (1/s, the same
// length). Empty when the model is not loaded, declares no crosstalk
// columns, or its AMI_Init fails or leaves the column as it was.
std::vector<double> peaking_filter_impulse(const LinkConfig &config, const ModelSetup &rx,
                                           const std::vector<double> &through,
                                           const std::string &parameters);

// The impulse response whose pulse response (pulse_of, spb samples a bit)
// is `pulse`: the pulse summed at every whole bit before gives the step,
// the step's slope over T the impulse.
std::vector<double> impulse_of_pulse(const std::vector<double> &pulse, int spb, double T);

} // namespace ami_link

#endif
