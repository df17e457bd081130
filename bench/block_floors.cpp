// The toolkit's per-sample blocks beside their floors: the same arithmetic
// in the same order, its state in locals, written here and run on the same
// samples. Blocks of 4096 give the ratio; blocks of one sample the cost of
// a call per sample.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/floors.h"
#include "toolkit/Orvane_AMI_Model.h"
#include "toolkit/filter_recursion.h"
#include "toolkit/table_lookup.h"

namespace floors {
namespace {

constexpr int kSetting = 8;
constexpr int kSpacing = 32;
constexpr double kTaps[3] = {0.8, -0.15, -0.05};
constexpr double kDelaySeconds = 50e-12, kSampleInterval = 3.125e-12;

// A 16-setting bank of three sections, the receiver's shape.
PeakingFilter three_sections() {
    Complex p[3] = {cmplx(-3.6e10, 1.8e10), cmplx(-3.6e10, -1.8e10), cmplx(-1.1e10, 0)};
    Complex r[3] = {cmplx(0.69, -1.16), cmplx(0.69, 1.16), cmplx(-0.69, 0)};
    const Complex *poles[16], *residues[16];
    double gains[16];
    for (int s = 0; s < 16; ++s) {
        poles[s] = p;
        residues[s] = r;
        gains[s] = 1.0;
    }
    char message[256] = {};
    return SetupPeakingFilter(kSampleInterval, 3, 16, poles, residues, gains, message,
                              sizeof message - 1);
}

// A 68-point saturating curve, evenly spaced as the receiver's are.
Table curve() {
    double x[68], y[68];
    for (int i = 0; i < 68; ++i) {
        x[i] = -0.4 + i * 0.8 / 67;
        y[i] = x[i] / (1 + 2 * (x[i] < 0 ? -x[i] : x[i]));
    }
    return SetTable(68, x, y);
}

struct Figure {
    const char *name;
    double block, floor, single; // seconds per sample, the best of the turns
    double block_spread, floor_spread;
};

// The blocks run over a stretch of the stimulus that stays in the caches,
// so that memory-bound blocks and their floors are measured against the
// processor rather than against the memory the host shares. As the models'
// figures are taken: many short passes in turns, the side that goes first
// alternating, the best of each side.
constexpr long kStretch = kTurnSamples;

template <typename Apply> void in_blocks(const Vec &input, Vec &w, long size, Apply apply) {
    for (long at = 0; at + size <= kStretch; at += size)
        apply(&input[static_cast<size_t>(at)], static_cast<int>(size), &w[static_cast<size_t>(at)]);
}

template <typename F> double timed(F run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(kStretch);
}

template <typename Apply, typename Floor>
Figure measure(const char *name, const Vec &stimulus, Apply apply, Floor floor) {
    const Vec input(stimulus.begin(), stimulus.begin() + kStretch);
    Vec w(input.size());
    Timing block, single, floor_t;
    const auto blocks = [&] {
        block.add(timed([&] { in_blocks(input, w, kBlock, apply); }));
        single.add(timed([&] { in_blocks(input, w, 1, apply); }));
    };
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        if (repeat % 2 == 0)
            blocks();
        floor_t.add(timed([&] { floor(input, w); }));
        if (repeat % 2 != 0)
            blocks();
    }
    return {name, block.best, floor_t.best, single.best, block.spread(), floor_t.spread()};
}

} // namespace

int pin_to_one_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    int cpu = -1;
    if (const char *named = std::getenv("AMI_BENCH_CPU"))
        cpu = std::atoi(named);
    for (int c = 0; cpu < 0 && c < CPU_SETSIZE; ++c)
        cpu = CPU_ISSET(c, &allowed) ? c : -1;
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

void report_blocks(const Vec &input) {
    PeakingFilter filter = three_sections();
    TxFFE ffe = SetupTxFFE(kSpacing, 3, 0, kTaps);
    Table table = curve();
    Delay delay = SetupDelay(kDelaySeconds, kSampleInterval);
    const Figure figures[] = {
        measure(
            "ApplyPeakingFilter", input,
            [&](const double *in, int n, double *out) {
                ApplyPeakingFilter(in, n, filter, kSetting, 0, out);
            },
            [&](const Vec &in, Vec &out) {
                const double *b = filter.num[kSetting], *f = filter.fbk[kSetting];
                double xh[4] = {}, yh[4] = {};
                for (size_t i = 0; i < in.size(); ++i)
                    out[i] =
                        ami::filter_step(in[i], std::integral_constant<int, 3>{}, b, f, xh, yh);
            }),
        measure(
            "ApplyTxFFE", input,
            [&](const double *in, int n, double *out) { ApplyTxFFE(in, n, ffe, 0, out); },
            [&](const Vec &in, Vec &out) {
                const double t0 = kTaps[0], t1 = kTaps[1], t2 = kTaps[2];
                for (size_t i = 2 * kSpacing; i < in.size(); ++i) {
                    double acc = 0.0;
                    acc = acc + t0 * in[i];
                    acc = acc + t1 * in[i - kSpacing];
                    acc = acc + t2 * in[i - 2 * kSpacing];
                    out[i] = acc;
                }
            }),
        measure(
            "ApplyTable", input,
            [&](const double *in, int n, double *out) { ApplyTable(in, n, table, out); },
            // The bracket guessed from the mean spacing, two samples a pass
            // in SSE2 lanes, as ApplyTable takes them.
            [&](const Vec &in, Vec &out) {
                const ami::TableGuess guess(table);
                for (size_t i = 0; i + 2 <= in.size(); i += 2)
                    _mm_storeu_pd(&out[i],
                                  ami::table_values_guessed(_mm_loadu_pd(&in[i]), table, guess));
            }),
        measure(
            "ApplyDelay", input,
            [&](const double *in, int n, double *out) { ApplyDelay(in, n, delay, 0, out); },
            [&](const Vec &in, Vec &out) {
                const size_t lag = static_cast<size_t>(delay.nbuf - 1);
                for (size_t i = lag; i < in.size(); ++i)
                    out[i] = in[i - lag];
            }),
    };
    std::printf("\ntoolkit blocks per sample, blocks of %ld (target 1.2) and of 1; the best of %d "
                "turns over %ld samples:\n",
                kBlock, kRepeats, kStretch);
    for (const Figure &f : figures)
        std::printf("  %-18s %6.2f ns (spread %4.1f %%), floor %6.2f ns (spread %4.1f %%), ratio "
                    "%.2f; blocks of 1: %6.2f ns\n",
                    f.name, 1e9 * f.block, 100 * f.block_spread, 1e9 * f.floor,
                    100 * f.floor_spread, f.block / f.floor, 1e9 * f.single);
    DeletePeakingFilter(filter);
    DeleteTxFFE(ffe);
    DeleteTable(table);
    DeleteDelay(delay);
}

} // namespace floors
