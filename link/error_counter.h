// Bit errors counted as a bit-error-rate tester counts them: the checker
// locks to the received pattern (finds the latency at which the decisions
// follow the bits sent), counts errors while locked, and when a window of
// bits goes bad (a slip: a bit lost or gained) locks again at the new
// latency. A slip costs the burst seen before it is noticed, not the rest
// of the run.
#ifndef AMI_LINK_ERROR_COUNTER_H
#define AMI_LINK_ERROR_COUNTER_H

#include <cstdint>
#include <vector>

namespace ami_link {

struct ErrorCount {
    long bits_compared = 0; // while locked
    long errors = 0;
    long slips = 0;          // locks lost after the first lock
    long bits_unlocked = 0;  // decisions after `from` not compared (no lock found)
    long latency_bits = -1;  // the first lock's latency, -1 when it never locked
    long final_latency = -1; // the last lock's
    double ber = 0;          // errors / bits_compared, 0 when nothing was compared
    double ber_upper_95 = 0; // one-sided 95 % upper bound (3/n at 0 errors)
};

// The window the checker judges a lock by, and the errors in it that make a
// slip. Sixty-four bits hold any PRBS up to order 31 twice over.
inline constexpr long kLockWindow = 64;
inline constexpr long kSlipErrors = 16;

// Decision k is compared with sent bit k - latency, for latencies 0 to
// max_latency - 1; decisions before `from` are not compared.
ErrorCount count_errors(const std::vector<uint8_t> &decisions, const std::vector<uint8_t> &sent,
                        long from, long max_latency);

// The one-sided upper confidence bound (confidence 0.95: 1 - 0.95 is the
// chance of seeing this few errors at the bound) of a BER from `errors` in
// `bits`: the Poisson mean whose chance of at most `errors` is 5 %, per bit.
double ber_upper_bound(long errors, long bits, double confidence = 0.95);

} // namespace ami_link

#endif
