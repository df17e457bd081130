// One cursor's step of the statistical eye's interference distribution:
// p convolved with the two outcomes +-0.5 c of equal odds, on a grid.
#ifndef AMI_LINK_INTERFERENCE_STEP_H
#define AMI_LINK_INTERFERENCE_STEP_H

#include <vector>

namespace ami_link {

// next[j] holds, in this order, what p[i] sends to j for the outcome -shift
// and then for +shift (bins, fractional), each outcome's mass 0.5 p[i]
// split linearly between the two bins around i + outcome: from the lower i
// first. Mass that lands outside the grid is lost. p must be non-negative:
// the zeros' terms add nothing then, so every bin is a gather of four
// products. `padded` is scratch.
void interference_step(const std::vector<double> &p, double shift, std::vector<double> &next,
                       std::vector<double> &padded);

} // namespace ami_link

#endif
