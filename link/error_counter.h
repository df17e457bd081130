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

// Bits from a running index, the oldest let go of as they are no longer
// needed: one bit each, so that even a stream the checker cannot use yet
// costs an eighth of a byte per bit.
class BitQueue {
  public:
    long end() const { return end_; } // the index after the last bit pushed
    void push(uint8_t bit);
    uint8_t at(long index) const; // first() <= index < end()
    long first() const { return first_; }
    // Lets go of the bits before index (whole words of them, once they are
    // most of what is held).
    void drop_before(long index);

  private:
    std::vector<uint64_t> words_; // bit j of word w: index first_ + 64 w + j
    long first_ = 0, end_ = 0;
};

// The checker fed as a run goes: the bits sent and the decisions, each in
// order, in any interleaving of the two. It holds only what a lock or a
// window may still need (the last max_latency bits sent before the
// decision it has reached, and a window of decisions), and counts exactly
// as count_errors does on the whole streams.
class ErrorCounter {
  public:
    ErrorCounter(long from, long max_latency);
    void sent(uint8_t bit);
    void decided(uint8_t bit);
    // The count once both streams have ended; its bound's bisection on up
    // to `threads` threads (see ber_upper_bound).
    ErrorCount finish(unsigned threads = 1);

  private:
    bool wrong(long k, long latency) const;
    // The window from decision k's errors at this latency, or -1 when it
    // does not fit in what was decided and sent.
    long window_errors(long k, long latency) const;
    // The latency at which the window from k is clean enough to lock, the
    // cleanest first (the smaller on a tie), or -1.
    long find_lock(long k) const;
    // Checks all it can decide; `final` when nothing more will come.
    void advance(bool final);

    long max_latency_;
    BitQueue sent_, decisions_;
    ErrorCount count_;
    long k_;            // the next decision to judge
    long latency_ = -1; // while locked
    bool done_ = false;
    std::vector<uint8_t> recent_;
    long recent_errors_ = 0;
};

// Decision k is compared with sent bit k - latency, for latencies 0 to
// max_latency - 1; decisions before `from` are not compared.
ErrorCount count_errors(const std::vector<uint8_t> &decisions, const std::vector<uint8_t> &sent,
                        long from, long max_latency);

// The one-sided upper confidence bound (confidence 0.95: 1 - 0.95 is the
// chance of seeing this few errors at the bound) of a BER from `errors` in
// `bits`: the Poisson mean whose chance of at most `errors` is 5 %, per bit.
// With threads, the bisection's next midpoints are tried side by side (3
// threads: two steps at a time, 7: three), the same midpoints a lone
// bisection takes, so that the bound is the same to the bit.
double ber_upper_bound(long errors, long bits, double confidence = 0.95, unsigned threads = 1);

} // namespace ami_link

#endif
