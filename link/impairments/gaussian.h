// Seeded Gaussian numbers that come out the same on every platform and
// library: a 64-bit generator (splitmix64) and the Box-Muller transform,
// written out here rather than left to a library's distribution.
#ifndef AMI_LINK_IMPAIRMENTS_GAUSSIAN_H
#define AMI_LINK_IMPAIRMENTS_GAUSSIAN_H

#include <cstdint>

namespace ami_link {

class GaussianSource {
  public:
    explicit GaussianSource(std::uint64_t seed) : state_(seed) {}
    // One number of mean 0 and standard deviation 1.
    double next();

  private:
    double uniform(); // in (0, 1)
    std::uint64_t state_;
    double spare_ = 0;
    bool has_spare_ = false;
};

} // namespace ami_link

#endif
