// The receiver through our host: AMI_Init against the length of the impulse
// response (it must grow linearly), and the per-sample cost of AMI_GetWave
// beside the peaking-filter recursion alone on the same samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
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

void BM_RxInit(benchmark::State &state) {
    const long row = state.range(0);
    const Vec h = channel(row);
    for (auto _ : state) {
        ami_host::ModelInstance instance(library());
        Vec m = h;
        instance.init(m, row, 0, kInterval, kBitTime, nullptr);
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["samples"] = static_cast<double>(row);
}
BENCHMARK(BM_RxInit)->Arg(8192)->Arg(32768)->Arg(131072)->Arg(262144)->Unit(
    benchmark::kMillisecond);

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

// Collects the times of the initialisation runs to print their log-log
// slope against the response length.
class SlopeReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_name.function_name == "BM_RxInit" && run.run_type == Run::RT_Iteration)
                seconds_[run.counters.at("samples")] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_slope() const {
        if (seconds_.size() < 2)
            return;
        const auto first = seconds_.begin();
        const auto last = std::prev(seconds_.end());
        const double slope =
            std::log(last->second / first->second) / std::log(last->first / first->first);
        std::printf("AMI_Init log-log slope from %.0f to %.0f samples: %.3f\n", first->first,
                    last->first, slope);
    }

  private:
    std::map<double, double> seconds_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    SlopeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_slope();
    benchmark::Shutdown();
    return 0;
}
