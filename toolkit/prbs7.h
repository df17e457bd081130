// The PRBS7 generator behind every pattern conversion.
#ifndef ORVANE_PRBS7_H
#define ORVANE_PRBS7_H

#include <array>
#include <cstdint>

namespace ami {

constexpr int kPrbsBits = 127;

// Correlation weights (+1 for a one, -1 for a zero) of the 127 bits of one
// period: a 16-bit register seeded with ones, new bit = bit 0 XOR bit 6,
// shifted in at bit 0; the bit produced is bit 7 after the shift.
constexpr std::array<int, kPrbsBits> prbs7_weights() {
    std::array<int, kPrbsBits> weights{};
    std::uint16_t reg = 0xFFFF;
    for (int k = 0; k < kPrbsBits; ++k) {
        const int bit = (reg ^ (reg >> 6)) & 1;
        reg = static_cast<std::uint16_t>(((reg << 1) & 0xFFFE) | bit);
        weights[static_cast<size_t>(k)] = (reg >> 7) & 1 ? 1 : -1;
    }
    return weights;
}

inline constexpr std::array<int, kPrbsBits> kPrbs7 = prbs7_weights();

static_assert(kPrbs7[0] == 1 && kPrbs7[6] == 1 && kPrbs7[7] == -1 && kPrbs7[8] == 1,
              "PRBS7 opens with seven ones, then 0, 1");
static_assert(kPrbs7[120] == 1 && kPrbs7[121] == -1 && kPrbs7[126] == -1,
              "PRBS7 closes with a one and six zeros");

} // namespace ami

#endif
