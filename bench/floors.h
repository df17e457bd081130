// What the floor benchmark's parts share: the run's size and its timing of
// one pass over the samples (the best of three).
#ifndef AMI_BENCH_FLOORS_H
#define AMI_BENCH_FLOORS_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace floors {

using Vec = std::vector<double>;
constexpr long kBlock = 4096;
constexpr long kSamples = 1L << 22;

// `prepare` runs before each timed pass, outside the timing (a fresh copy
// of the input, say), so that the timed region holds only the work.
template <typename Prepare, typename F> double seconds_per_sample(Prepare prepare, F run) {
    double best = 1e9;
    for (int repeat = 0; repeat < 3; ++repeat) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s / static_cast<double>(kSamples));
    }
    return best;
}

template <typename F> double seconds_per_sample(F run) {
    return seconds_per_sample([] {}, run);
}

// The toolkit's per-sample blocks on `input`, each beside its floor.
void report_blocks(const Vec &input);

} // namespace floors

#endif
