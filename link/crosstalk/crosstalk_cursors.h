// The crosstalk in a statistical eye: each aggressor's bit-spaced cursors
// as interference, and the peak distortion they can give.
#ifndef AMI_LINK_CROSSTALK_CURSORS_H
#define AMI_LINK_CROSSTALK_CURSORS_H

#include <vector>

namespace ami_link {

// Each aggressor's cursors at (fractional) sample c and every whole bit
// from it, appended to `cursors`: an aggressor's bits are independent of
// the victim's, so even its cursor at c itself is interference.
void add_crosstalk_cursors(const std::vector<std::vector<double>> &pulses, double c, int spb,
                           std::vector<double> &cursors);

// The largest crosstalk that a pulse response can give at sample c, for
// symbols +-0.5: half the sum of its cursors' magnitudes.
double peak_distortion(const std::vector<double> &pulse, double c, int spb);

} // namespace ami_link

#endif
