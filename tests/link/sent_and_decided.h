// Bits sent and decided for the error counter's tests: PRBS7 worked out
// here, apart from the link's own pattern generator, and decisions that
// lag it by a latency.
#ifndef AMI_TESTS_LINK_SENT_AND_DECIDED_H
#define AMI_TESTS_LINK_SENT_AND_DECIDED_H

#include <cstdint>
#include <vector>

namespace ami_test {

// PRBS7, x^7 + x^6 + 1, from seven ones.
inline std::vector<uint8_t> pattern(long n) {
    std::vector<uint8_t> bits;
    unsigned reg = 0x7F;
    for (long i = 0; i < n; ++i) {
        const unsigned next = ((reg >> 6) ^ (reg >> 5)) & 1;
        reg = ((reg << 1) | next) & 0x7F;
        bits.push_back(static_cast<uint8_t>(next));
    }
    return bits;
}

// Decisions k = sent k - latency; k < latency filled with ones.
inline std::vector<uint8_t> received(const std::vector<uint8_t> &sent, long latency) {
    std::vector<uint8_t> d(static_cast<size_t>(latency), 1);
    d.insert(d.end(), sent.begin(), sent.end() - latency);
    return d;
}

} // namespace ami_test

#endif
