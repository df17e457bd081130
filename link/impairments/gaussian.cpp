/*
 * Turns uniform draws from a stepped and scrambled counter into normal numbers, two per pair of
 * draws.
 */
#include "link/impairments/gaussian.h"

#include <cmath>
#include <numbers>

namespace ami_link {

double GaussianSource::uniform() {
    // Wraps modulo 2^64; the odd step visits every state before repeating.
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // 53 bits, offset by half a step so that 0 never comes out.
    return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
}

double GaussianSource::next() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    // Radius is drawn before angle, in separate statements, so a seed fixes the sequence.
    const double radius = std::sqrt(-2 * std::log(uniform()));
    const double angle = 2 * std::numbers::pi * uniform();
    spare_ = radius * std::sin(angle);
    has_spare_ = true;
    return radius * std::cos(angle);
}

} // namespace ami_link
