// The bit-error-rate tester's checker.
#include "link/error_counter.h"

#include <algorithm>
#include <cmath>

#include "link/eye.h"

namespace ami_link {

namespace {

// A fresh lock needs a window this clean: a wrong latency on a PRBS gives
// about half the window wrong, the right one on a link of BER 1e-2 about one.
constexpr long kLockErrors = kLockWindow / 8;

// Above this many errors the bound comes from a closed form, not the sum.
constexpr long kExactErrors = 10000;

struct Checker {
    const std::vector<uint8_t> &decisions, &sent;
    long max_latency;

    long size() const { return static_cast<long>(decisions.size()); }

    bool wrong(long k, long latency) const {
        return decisions[static_cast<size_t>(k)] != sent[static_cast<size_t>(k - latency)];
    }

    // Errors of the window from decision k at this latency, or -1 when the
    // window does not fit in what was decided and sent.
    long window_errors(long k, long latency) const {
        if (k - latency < 0 || k + kLockWindow > size() ||
            k + kLockWindow - latency > static_cast<long>(sent.size()))
            return -1;
        long errors = 0;
        for (long i = k; i < k + kLockWindow; ++i)
            errors += wrong(i, latency);
        return errors;
    }

    // The latency at which the window from k is clean enough to lock, the
    // cleanest first (the smaller on a tie), or -1.
    long find_lock(long k) const {
        long best = -1, best_errors = kLockErrors + 1;
        for (long latency = 0; latency < max_latency; ++latency) {
            const long errors = window_errors(k, latency);
            if (errors >= 0 && errors < best_errors) {
                best = latency;
                best_errors = errors;
            }
        }
        return best;
    }
};

} // namespace

ErrorCount count_errors(const std::vector<uint8_t> &decisions, const std::vector<uint8_t> &sent,
                        long from, long max_latency) {
    ErrorCount count;
    const Checker checker{decisions, sent, max_latency};
    const long n = checker.size();
    long k = std::max(from, 0L);
    std::vector<uint8_t> recent(static_cast<size_t>(kLockWindow), 0);
    while (k < n) {
        const long latency = checker.find_lock(k);
        if (latency < 0) {
            // No lock here: skip a window and try again.
            const long skipped = std::min(kLockWindow, n - k);
            count.bits_unlocked += skipped;
            k += skipped;
            continue;
        }
        if (count.latency_bits < 0)
            count.latency_bits = latency;
        else
            ++count.slips;
        count.final_latency = latency;
        // Locked: every bit counts, and the last window's errors judge the lock.
        std::fill(recent.begin(), recent.end(), 0);
        long recent_errors = 0;
        bool slipped = false;
        for (; k < n && k - latency < static_cast<long>(sent.size()); ++k) {
            const uint8_t error = checker.wrong(k, latency);
            ++count.bits_compared;
            count.errors += error;
            uint8_t &slot = recent[static_cast<size_t>(count.bits_compared % kLockWindow)];
            recent_errors += error - slot;
            slot = error;
            if (recent_errors > kSlipErrors) {
                slipped = true;
                ++k;
                break;
            }
        }
        if (!slipped)
            break;
    }
    count.ber = count.bits_compared > 0
                    ? static_cast<double>(count.errors) / static_cast<double>(count.bits_compared)
                    : 0.0;
    count.ber_upper_95 = ber_upper_bound(count.errors, count.bits_compared);
    return count;
}

double ber_upper_bound(long errors, long bits, double confidence) {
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
    const auto at_most = [&](double m) {
        double log_sum = -m, log_term = -m;
        for (long i = 1; i <= errors; ++i) {
            log_term += std::log(m) - std::log(static_cast<double>(i));
            log_sum =
                std::max(log_sum, log_term) + std::log1p(std::exp(-std::fabs(log_sum - log_term)));
        }
        return std::exp(log_sum);
    };
    double lo = k, hi = k + 10 + 10 * std::sqrt(k + 1);
    for (int i = 0; i < 100 && hi - lo > 1e-9 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (at_most(mid) > miss ? lo : hi) = mid;
    }
    return std::min(1.0, 0.5 * (lo + hi) / static_cast<double>(bits));
}

} // namespace ami_link
