// A division by a run's constant as a multiply, where that gives the same
// bits: for a power of two d whose reciprocal 1/d is itself a double (normal
// or subnormal), x * (1/d) and x / d are the one real number rounded once,
// for every x. Any other d keeps its division.
#ifndef AMI_LINK_EXACT_RECIPROCAL_H
#define AMI_LINK_EXACT_RECIPROCAL_H

#include <cmath>

namespace ami_link {

// True, with 1/d in `reciprocal`, where d is such a power of two:
// d = 2^(e - 1) for frexp's e, its reciprocal 2^(1 - e) a double from e =
// -1022 up (2^1023; below, 2^1024 and more are past the largest).
inline bool exact_reciprocal(double d, double &reciprocal) {
    int e = 0;
    if (!std::isfinite(d) || std::fabs(std::frexp(d, &e)) != 0.5 || e < -1022)
        return false;
    reciprocal = 1 / d;
    return true;
}

} // namespace ami_link

#endif
