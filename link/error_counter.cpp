// The bit-error-rate tester's checker.
#include "link/error_counter.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <thread>

#include "link/eye.h"

namespace ami_link {

namespace {

// A fresh lock needs a window this clean: a wrong latency on a PRBS gives
// about half the window wrong, the right one on a link of BER 1e-2 about one.
constexpr long kLockErrors = kLockWindow / 8;

// Above this many errors the bound comes from a closed form, not the sum.
constexpr long kExactErrors = 10000;

} // namespace

void BitQueue::push(uint8_t bit) {
    const size_t j = static_cast<size_t>(end_ - first_);
    if (j / 64 == words_.size())
        words_.push_back(0);
    if (bit != 0)
        words_[j / 64] |= uint64_t{1} << (j % 64);
    ++end_;
}

uint8_t BitQueue::at(long index) const {
    const size_t j = static_cast<size_t>(index - first_);
    return static_cast<uint8_t>((words_[j / 64] >> (j % 64)) & 1);
}

void BitQueue::drop_before(long index) {
    if (index <= first_)
        return;
    const size_t whole = static_cast<size_t>(std::min(index, end_) - first_) / 64;
    if (whole == 0 || whole * 2 < words_.size())
        return;
    words_.erase(words_.begin(), words_.begin() + static_cast<long>(whole));
    first_ += static_cast<long>(whole) * 64;
}

ErrorCounter::ErrorCounter(long from, long max_latency)
    : max_latency_(max_latency), k_(std::max(from, 0L)),
      recent_(static_cast<size_t>(kLockWindow), 0) {}

void ErrorCounter::sent(uint8_t bit) {
    sent_.push(bit);
    advance(false);
}

void ErrorCounter::decided(uint8_t bit) {
    decisions_.push(bit);
    advance(false);
}

bool ErrorCounter::wrong(long k, long latency) const {
    return decisions_.at(k) != sent_.at(k - latency);
}

long ErrorCounter::window_errors(long k, long latency) const {
    if (k - latency < 0 || k + kLockWindow > decisions_.end() ||
        k + kLockWindow - latency > sent_.end())
        return -1;
    long errors = 0;
    for (long i = k; i < k + kLockWindow; ++i)
        errors += wrong(i, latency);
    return errors;
}

long ErrorCounter::find_lock(long k) const {
    long best = -1, best_errors = kLockErrors + 1;
    for (long latency = 0; latency < max_latency_; ++latency) {
        const long errors = window_errors(k, latency);
        if (errors >= 0 && errors < best_errors) {
            best = latency;
            best_errors = errors;
        }
    }
    return best;
}

void ErrorCounter::advance(bool final) {
    while (!done_) {
        const long n = decisions_.end(), m = sent_.end();
        if (latency_ < 0) {
            if (k_ >= n) {
                done_ = final;
                break;
            }
            // Until the end, a lock is looked for only where every
            // latency's window has arrived: the answer cannot change then.
            if (!final && (k_ + kLockWindow > n || k_ + kLockWindow > m))
                break;
            const long latency = find_lock(k_);
            if (latency < 0) {
                // No lock here: skip a window and try again.
                const long skipped = std::min(kLockWindow, n - k_);
                count_.bits_unlocked += skipped;
                k_ += skipped;
                continue;
            }
            if (count_.latency_bits < 0)
                count_.latency_bits = latency;
            else
                ++count_.slips;
            count_.final_latency = latency;
            latency_ = latency;
            std::fill(recent_.begin(), recent_.end(), 0);
            recent_errors_ = 0;
        }
        // Locked: every bit counts, and the last window's errors judge the lock.
        bool slipped = false;
        for (; k_ < n && k_ - latency_ < m; ++k_) {
            const uint8_t error = wrong(k_, latency_);
            ++count_.bits_compared;
            count_.errors += error;
            uint8_t &slot = recent_[static_cast<size_t>(count_.bits_compared % kLockWindow)];
            recent_errors_ += error - slot;
            slot = error;
            if (recent_errors_ > kSlipErrors) {
                slipped = true;
                ++k_;
                break;
            }
        }
        if (slipped) {
            latency_ = -1;
            continue;
        }
        done_ = final;
        break;
    }
    decisions_.drop_before(k_);
    sent_.drop_before(k_ - max_latency_);
}

ErrorCount ErrorCounter::finish(unsigned threads) {
    advance(true);
    ErrorCount count = count_;
    count.ber = count.bits_compared > 0
                    ? static_cast<double>(count.errors) / static_cast<double>(count.bits_compared)
                    : 0.0;
    count.ber_upper_95 = ber_upper_bound(count.errors, count.bits_compared, 0.95, threads);
    return count;
}

ErrorCount count_errors(const std::vector<uint8_t> &decisions, const std::vector<uint8_t> &sent,
                        long from, long max_latency) {
    ErrorCounter counter(from, max_latency);
    for (const uint8_t bit : sent)
        counter.sent(bit);
    for (const uint8_t bit : decisions)
        counter.decided(bit);
    return counter.finish();
}

double ber_upper_bound(long errors, long bits, double confidence, unsigned threads) {
    if (bits <= 0 || errors < 0)
        return 1.0;
    const double k = static_cast<double>(errors);
    const double miss = 1 - confidence;
    if (errors > kExactErrors) {
        // Wilson and Hilferty's cube-root form of the chi-square quantile,
        // within 1e-4 of the sum at these counts and not 1e4 terms long.
        const double z = q_inverse(miss), n = k + 1;
        const double m = n * std::pow(1 - 1 / (9 * n) + z / (3 * std::sqrt(n)), 3);
        return std::min(1.0, m / static_cast<double>(bits));
    }
    // P(at most k events | mean m), summed in logs so that large means stay
    // finite; it falls as m grows.
    // log(i) once for every bisection step, log(m) once per step.
    std::vector<double> log_of(static_cast<size_t>(errors) + 1, 0.0);
    for (long i = 1; i <= errors; ++i)
        log_of[static_cast<size_t>(i)] = std::log(static_cast<double>(i));
    const auto at_most = [&](double m) {
        double log_sum = -m, log_term = -m;
        const double log_m = std::log(m);
        for (long i = 1; i <= errors; ++i) {
            log_term += log_m - log_of[static_cast<size_t>(i)];
            log_sum =
                std::max(log_sum, log_term) + std::log1p(std::exp(-std::fabs(log_sum - log_term)));
        }
        return std::exp(log_sum);
    };
    double lo = k, hi = k + 10 + 10 * std::sqrt(k + 1);
    int steps = 0;
    const auto more = [&] { return steps < 100 && hi - lo > 1e-9 * hi; };
    // Each round tries the midpoints of the next `depth` steps whichever
    // way each goes, a tree in heap order: node n's interval halved at its
    // midpoint, child 2n + 1 below it (the bound lies lower), 2n + 2 above.
    const int depth = threads >= 7 ? 3 : threads >= 3 ? 2 : 1;
    const int nodes = (1 << depth) - 1;
    double a[7], b[7], mid[7];
    bool above[7];
    // The other nodes' threads live through every round: they meet the
    // caller before it (the midpoints set) and after (the answers in).
    std::barrier meet(nodes);
    bool done = false;
    std::vector<std::thread> others;
    for (int n = 1; n < nodes; ++n)
        others.emplace_back([&, n] {
            for (;;) {
                meet.arrive_and_wait();
                if (done)
                    return;
                above[n] = at_most(mid[n]) > miss;
                meet.arrive_and_wait();
            }
        });
    while (more()) {
        a[0] = lo;
        b[0] = hi;
        for (int n = 0; n < nodes; ++n) {
            mid[n] = 0.5 * (a[n] + b[n]);
            if (2 * n + 2 < nodes) {
                a[2 * n + 1] = a[n];
                b[2 * n + 1] = mid[n];
                a[2 * n + 2] = mid[n];
                b[2 * n + 2] = b[n];
            }
        }
        if (nodes > 1)
            meet.arrive_and_wait();
        above[0] = at_most(mid[0]) > miss;
        if (nodes > 1)
            meet.arrive_and_wait();
        for (int n = 0, d = 0; d < depth && more(); ++d) {
            (above[n] ? lo : hi) = mid[n];
            ++steps;
            n = above[n] ? 2 * n + 2 : 2 * n + 1;
        }
    }
    done = true;
    if (nodes > 1)
        meet.arrive_and_wait();
    for (std::thread &t : others)
        t.join();
    return std::min(1.0, 0.5 * (lo + hi) / static_cast<double>(bits));
}

} // namespace ami_link
