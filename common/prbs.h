// The pseudo-random bit sequences of the models, the host and the tests.
#ifndef AMI_PRBS_H
#define AMI_PRBS_H

#include <cstdint>

namespace ami {

// PRBS of order N from x^N + x^M + 1: s[k] = s[k - (N - M)] XOR s[k - N],
// the register seeded with N ones, which are also the first N bits out. For
// N = 7 this is the pattern of the response conversions (seven ones, then
// 0, 1, 0, 1, ...), with period 127 and 64 ones per period.
class PrbsGenerator {
  public:
    // Orders 7, 9, 15, 23 and 31; any other order gives order 7.
    constexpr explicit PrbsGenerator(int order = 7) {
        switch (order) {
        case 9:
            set(9, 5);
            break;
        case 15:
            set(15, 14);
            break;
        case 23:
            set(23, 18);
            break;
        case 31:
            set(31, 28);
            break;
        default:
            set(7, 6);
            break;
        }
    }

    constexpr int order() const { return order_; }
    constexpr std::uint64_t period() const { return (std::uint64_t{1} << order_) - 1; }

    // The next bit, 0 or 1.
    constexpr int next() {
        const std::uint64_t out = (register_ >> (order_ - 1)) & 1;
        const std::uint64_t in = ((register_ >> (short_tap_ - 1)) ^ out) & 1;
        register_ = ((register_ << 1) | in) & mask_;
        return static_cast<int>(out);
    }

  private:
    constexpr void set(int order, int m) {
        order_ = order;
        short_tap_ = order - m;
        mask_ = (std::uint64_t{1} << order) - 1;
        register_ = mask_;
    }

    int order_ = 7;
    int short_tap_ = 1;
    std::uint64_t mask_ = 0x7F;
    std::uint64_t register_ = 0x7F;
};

} // namespace ami

#endif
