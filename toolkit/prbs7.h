// The PRBS7 pattern behind every pattern conversion.
#ifndef ORVANE_PRBS7_H
#define ORVANE_PRBS7_H

#include <array>
#include <cstddef>

#include "../common/prbs.h"

namespace ami {

constexpr int kPrbsBits = 127;

// Correlation weights (+1 for a one, -1 for a zero) of the 127 bits of one
// period.
constexpr std::array<int, kPrbsBits> prbs7_weights() {
    std::array<int, kPrbsBits> weights{};
    PrbsGenerator generator(7);
    for (int k = 0; k < kPrbsBits; ++k)
        weights[static_cast<size_t>(k)] = generator.next() ? 1 : -1;
    return weights;
}

inline constexpr std::array<int, kPrbsBits> kPrbs7 = prbs7_weights();

static_assert(kPrbs7[0] == 1 && kPrbs7[6] == 1 && kPrbs7[7] == -1 && kPrbs7[8] == 1,
              "PRBS7 opens with seven ones, then 0, 1");
static_assert(kPrbs7[120] == 1 && kPrbs7[121] == -1 && kPrbs7[126] == -1,
              "PRBS7 closes with a one and six zeros");

} // namespace ami

#endif
