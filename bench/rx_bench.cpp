// The receiver through our host: AMI_Init against the length of the impulse
// response (it must grow linearly, 2M rows within a second), and the
// per-sample cost of AMI_GetWave beside the peaking-filter recursion alone
// on the same samples.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "host/ami_host.h"
#include "host/channel.h"
#include "models/rx/Pyx_Tessaron_Rx.h"

namespace {

using Vec = std::vector<double>;

constexpr double kInterval = 1e-12;
constexpr double kBitTime = 32e-12;
constexpr int kSpb = 32;

const ami_host::ModelLibrary &library() {
    static const ami_host::ModelLibrary lib(AMI_RX_LIBRARY);
    return lib;
}

Vec channel(long row) {
    return ami_host::four_pole_channel(16, 1 / (2 * kBitTime), kInterval, row);
}

// The received waveform of 20 000 PRBS7 bits through the same line.
const Vec &received() {
    static const Vec wave = ami_host::through_channel(
        ami_host::nrz_wave(ami_host::prbs7_bits(20000), kSpb), channel(2048), kInterval);
    return wave;
}

void BM_RxGetWave(benchmark::State &state) {
    const Vec &input = received();
    const long block = state.range(0);
    ami_host::ModelInstance instance(library());
    Vec h = channel(4096);
    instance.init(h, 4096, 0, kInterval, kBitTime, nullptr);
    Vec wave = input;
    std::vector<double> clock(static_cast<size_t>(block / kSpb + 2));
    void *memory = instance.memory();
    for (auto _ : state) {
        for (size_t at = 0; at + static_cast<size_t>(block) <= wave.size();
             at += static_cast<size_t>(block)) {
            char *out = nullptr;
            library().get_wave()(wave.data() + at, block, clock.data(), &out, memory);
        }
        state.PauseTiming();
        wave = input;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(input.size() / block * block));
}
BENCHMARK(BM_RxGetWave)->Arg(1280)->Arg(4096);

// The floor: the receiver's own peaking filter at its setting, one sample
// per call as the waveform loop runs it, on the same samples.
void BM_RxPeakingFilterAlone(benchmark::State &state) {
    const Vec &input = received();
    ami_host::ModelInstance instance(library());
    Vec h = channel(4096);
    instance.init(h, 4096, 0, kInterval, kBitTime, nullptr);
    const RxModel *rx = static_cast<const RxModel *>(instance.memory());
    Vec wave = input;
    for (auto _ : state) {
        for (double &x : wave)
            ApplyPeakingFilter(&x, 1, rx->ctle, rx->codes[0], 0, &x);
        benchmark::DoNotOptimize(wave.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(input.size()));
}
BENCHMARK(BM_RxPeakingFilterAlone);

// AMI_Init against the length of the impulse response: each length once per
// round, the rounds interleaved so that a slow spell of a shared machine
// touches every length alike, and the minimum of each kept.
constexpr long kInitRows[] = {8192, 32768, 131072, 524288, 2097152};
constexpr int kInitRounds = 5;
constexpr double kInitTarget = 1.0; // seconds at 2M rows
constexpr double kSlopeTarget = 1.1;

double init_seconds(const Vec &h, long row) {
    ami_host::ModelInstance instance(library());
    Vec m = h;
    const auto start = std::chrono::steady_clock::now();
    instance.init(m, row, 0, kInterval, kBitTime, nullptr);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(m.data());
    return std::chrono::duration<double>(stop - start).count();
}

void print_init_times() {
    constexpr size_t kLengths = std::size(kInitRows);
    std::vector<Vec> responses;
    for (const long row : kInitRows)
        responses.push_back(channel(row));
    std::vector<double> best(kLengths, INFINITY);
    for (int round = 0; round < kInitRounds; ++round)
        for (size_t k = 0; k < kLengths; ++k)
            best[k] = std::min(best[k], init_seconds(responses[k], kInitRows[k]));
    std::printf("AMI_Init, the minimum of %d interleaved rounds:\n", kInitRounds);
    for (size_t k = 0; k < kLengths; ++k)
        std::printf("  %8ld rows  %9.4f s  %6.3f us per row\n", kInitRows[k], best[k],
                    1e6 * best[k] / static_cast<double>(kInitRows[k]));
    const double slope =
        std::log(best[kLengths - 1] / best[0]) /
        std::log(static_cast<double>(kInitRows[kLengths - 1]) / static_cast<double>(kInitRows[0]));
    std::printf("AMI_Init at %ld rows: %.3f s (target at most %.1f s)\n", kInitRows[kLengths - 1],
                best[kLengths - 1], kInitTarget);
    std::printf("AMI_Init log-log slope from %ld to %ld rows: %.3f (target at most %.1f)\n",
                kInitRows[0], kInitRows[kLengths - 1], slope, kSlopeTarget);
}

// One core for the whole run, as floor_bench picks it: the one named by
// AMI_BENCH_CPU, else the first the process may run on (`taskset -c 4 ...`
// picks 4), so that the scheduler does not move it mid-run.
void pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cpu = -1;
    if (const char *named = std::getenv("AMI_BENCH_CPU"))
        cpu = std::atoi(named);
    else if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
            if (CPU_ISSET(c, &allowed))
                cpu = c;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0 && cpu < CPU_SETSIZE)
        CPU_SET(cpu, &set);
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_setaffinity(0, sizeof set, &set) != 0)
        std::printf("(not pinned: core %d refused)\n", cpu);
    else
        std::printf("pinned to core %d\n", cpu);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    pin_to_one_core();
    benchmark::RunSpecifiedBenchmarks();
    print_init_times();
    benchmark::Shutdown();
    return 0;
}
