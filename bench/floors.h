// What the floor benchmark's parts share: the run's size and its timing of
// one pass over the samples (the best of three).
#ifndef AMI_BENCH_FLOORS_H
#define AMI_BENCH_FLOORS_H

#include <algorithm>
#include <chrono>
#include <functional>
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

// The fastest and the slowest of a figure's repetitions, in seconds per
// sample: the best is the figure, the spread tells how far the machine's
// load moved it.
struct Timing {
    double best = 1e9, worst = 0;
    void add(double s) {
        best = std::min(best, s);
        worst = std::max(worst, s);
    }
    double spread() const { return worst / best - 1; }
};

// A model and its floor timed in turns, `repeats` times each, the side
// that goes first alternating, so that a change of load reaches both
// alike. The floor is the faster of two forms of the same arithmetic (one
// loop, or a pass per stage over stretches that stay in the L1 cache),
// both timed in each turn. An earlier build of the model, when given, is
// timed in the same turns, so that before and after compare within one
// process. `prepare` runs before each timed pass, outside the timing.
struct Pair {
    Timing model, floor, forms[2], before;
    bool has_before = false;
    // Each turn's model (and earlier model) over that turn's floor: their
    // range tells whether the best figures met in a quiet moment.
    std::vector<double> turns, before_turns;
    double ratio() const { return model.best / floor.best; }
    double before_ratio() const { return before.best / floor.best; }
};

// The median and the range of a turn-by-turn ratio.
struct Spread {
    double median, low, high;
};

inline Spread spread_of(std::vector<double> v) {
    if (v.empty())
        return {0, 0, 0};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

// Many short passes rather than a few long ones: on a shared machine a
// short pass more often falls in a quiet moment, so the best of each side
// is steadier. A pass covers `samples` samples.
constexpr int kRepeats = 31;
constexpr long kTurnSamples = kSamples / 16;

template <typename Prepare, typename Model, typename Fused, typename Staged>
Pair interleaved(Prepare prepare, Model model, Fused fused, Staged staged,
                 const std::function<void()> &before = {}, long samples = kTurnSamples,
                 int repeats = kRepeats) {
    const auto timed = [&](auto run) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(samples);
    };
    Pair p;
    p.has_before = static_cast<bool>(before);
    for (int repeat = 0; repeat < repeats; ++repeat) {
        double m = 0, b = 0, f = 0;
        const auto floor = [&] {
            const double one = timed(fused), staged_s = timed(staged);
            p.forms[0].add(one);
            p.forms[1].add(staged_s);
            f = std::min(one, staged_s);
            p.floor.add(f);
        };
        const auto earlier = [&] {
            if (p.has_before) {
                b = timed(before);
                p.before.add(b);
            }
        };
        if (repeat % 2 == 0) {
            m = timed(model);
            earlier();
            floor();
        } else {
            floor();
            earlier();
            m = timed(model);
        }
        p.model.add(m);
        p.turns.push_back(m / f);
        if (p.has_before)
            p.before_turns.push_back(b / f);
    }
    return p;
}

// Pins the process to one processor: the one named by AMI_BENCH_CPU, else
// the first the process may run on (`taskset -c 6 ...` picks 6). Returns it,
// or -1 when pinning failed.
int pin_to_one_cpu();

// The toolkit's per-sample blocks on `input`, each beside its floor.
void report_blocks(const Vec &input);

} // namespace floors

#endif
