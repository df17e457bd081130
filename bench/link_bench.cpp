// The whole time-domain flow of the default link, models included: samples
// per second for 100 000 bits at 32 samples per bit. Before it, the host
// alone (a kit of two pass-through models) and the kit's two models'
// AMI_GetWave alone on the flow's own samples, each the best of interleaved
// runs, with the host's figure and the flow's ratio to the models.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ami_host.h"
#include "host/channel.h"
#include "link/channel/channel.h"
#include "link/convolver.h"
#include "link/impairments/jitter.h"
#include "link/link_models.h"
#include "link/link_simulation.h"

namespace {

// Times one fixed link configuration in two ways, both built from the helpers here so that config,
// channel and models match. Before the registered benchmark runs, report() compares three kinds of
// run and prints figures; the benchmark then repeats only the full flow under the library's own
// iteration count. Flow times come from the `seconds` that run_link returns, while the models' own
// calls are timed by hand. Every total is divided by bits times samples per bit, which at 32
// samples per bit is 3,200,000.
ami_link::LinkConfig time_domain_config() {
    ami_link::LinkConfig config;
    config.bits = 100000;
    config.statistical = false;
    return config;
}

// The sample interval and row come from the same config as the runs, so the impulse lies on the
// flow's time grid. Its size later becomes the row length given to both models' init.
ami_link::Channel default_channel(const ami_link::LinkConfig &config) {
    return ami_link::builtin_line(16, config.bit_rate / 2, 200e-12, config.sample_interval(),
                                  config.row());
}

// Both setups must have been through load_library before use, because models_alone_seconds
// dereferences `loaded` without a check.
struct KitPair {
    ami_link::ModelSetup tx, rx;
};

KitPair shipped_kit() {
    KitPair kit{ami_link::find_model(AMI_KIT_DIR, "Pyx_Tessaron_Tx"),
                ami_link::find_model(AMI_KIT_DIR, "Pyx_Tessaron_Rx")};
    ami_link::set_parameters(kit.tx, {"Tx_Post_Tap_Ctrl=30"}, "");
    ami_link::set_parameters(kit.rx, {}, "");
    ami_link::load_library(kit.tx);
    ami_link::load_library(kit.rx);
    return kit;
}

// No find_model or set_parameters fills this setup in, so the name, the library path and the
// GetWave flag are set by hand before loading.
ami_link::ModelSetup pass_through(const char *name, const char *library) {
    ami_link::ModelSetup m;
    m.model = name;
    m.library = library;
    m.getwave_exists = true;
    ami_link::load_library(m);
    return m;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both models' AMI_GetWave alone, in the flow's blocks, on what the flow
// gives each: the stimulus to the transmitter, the channel's output to the
// receiver. Only the calls are timed.
double models_alone_seconds(const ami_link::LinkConfig &config, const ami_link::Channel &channel,
                            const KitPair &kit) {
    const int spb = config.samples_per_bit;
    const long block = config.block_bits * spb;
    ami_link::JitteredStimulus stimulus(config.prbs, spb, config.bit_time(),
                                        ami_host::kNrzLevelVolts, config.jitter);
    std::vector<std::uint8_t> sent;
    std::vector<double> wave;
    stimulus.next(config.bits, sent, wave);
    const double T = config.sample_interval();
    const long row = static_cast<long>(channel.impulse.size());
    // New instances on every call, so no filter or adaptation state carries over from the previous
    // repetition.
    ami_host::ModelInstance tx(*kit.tx.loaded), rx(*kit.rx.loaded);
    // A working copy, since AMI_Init may rewrite the response in place and the convolver below
    // needs the untouched one. The transmitter's init runs first, so the receiver's sees whatever
    // it left in `h`.
    std::vector<double> h = channel.impulse;
    tx.init(h, row, 0, T, config.bit_time(), kit.tx.parameters.c_str());
    rx.init(h, row, 0, T, config.bit_time(), kit.rx.parameters.c_str());
    // Scratch for the clock times a call may return, with 16 entries beyond one per bit; each
    // block reuses it and nothing reads it.
    std::vector<double> clock(static_cast<size_t>(config.block_bits + 16));
    const auto run = [&](const ami_host::ModelLibrary &lib, void *memory, std::vector<double> &w) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < w.size(); at += static_cast<size_t>(block)) {
            char *out = nullptr;
            // The last block may be short: with blocks of 1280 samples and 500 left, n is 500,
            // which keeps the call inside `w`.
            const long n = std::min(block, static_cast<long>(w.size() - at));
            lib.get_wave()(w.data() + at, n, clock.data(), &out, memory);
        }
        return seconds_since(start);
    };
    // GetWave works in place, so after this call `wave` holds the transmitter's output, which the
    // convolver needs as its input. This run must therefore come before the push.
    const double tx_s = run(*kit.tx.loaded, tx.memory(), wave);
    std::vector<double> received;
    received.reserve(wave.size() + static_cast<size_t>(row));
    ami_link::Convolver line(channel.impulse, T);
    line.push(wave.data(), wave.size(), received);
    // Appends what the line still holds after the last input sample, so the receiver's wave can be
    // longer than the transmitter's.
    line.flush(received);
    // Seconds for the whole run, not per sample; the convolution between the two timed runs is
    // left out.
    return tx_s + run(*kit.rx.loaded, rx.memory(), received);
}

void report() {
    const ami_link::LinkConfig config = time_domain_config();
    const ami_link::Channel channel = default_channel(config);
    const KitPair kit = shipped_kit();
    const ami_link::ModelSetup tx_pass = pass_through("pass_tx", AMI_PASS_TX_LIBRARY);
    const ami_link::ModelSetup rx_pass = pass_through("pass_rx", AMI_PASS_RX_LIBRARY);
    const double samples = static_cast<double>(config.bits * config.samples_per_bit);
    // The bests start far above any real run and the worsts at zero, so the first repetition
    // replaces both.
    double host = 1e9, flow = 1e9, models = 1e9;
    double host_worst = 0, flow_worst = 0, models_worst = 0;
    // Interleaved, the best of each (and the worst, for the spread): the
    // machine is shared.
    for (int repeat = 0; repeat < 5; ++repeat) {
        const double h = ami_link::run_link(config, channel, tx_pass, rx_pass, {}).seconds;
        const double f = ami_link::run_link(config, channel, kit.tx, kit.rx, {}).seconds;
        const double m = models_alone_seconds(config, channel, kit);
        host = std::min(host, h);
        flow = std::min(flow, f);
        models = std::min(models, m);
        host_worst = std::max(host_worst, h);
        flow_worst = std::max(flow_worst, f);
        models_worst = std::max(models_worst, m);
    }
    // Turns a run's seconds into ns per sample: 1e9 / 3,200,000 is 312.5, so a run of 0.048 s
    // prints as 15.
    const double ns = 1e9 / samples;
    std::printf("\ntime-domain flow, %ld bits of %d samples, best (worst) of 5 interleaved:\n",
                config.bits, config.samples_per_bit);
    std::printf("  host with pass-through models %6.2f (%.2f) ns per sample (target 15)\n",
                ns * host, ns * host_worst);
    // The ratio divides the two bests, which may come from different repetitions.
    std::printf("  flow with the kit's models    %6.2f (%.2f) ns per sample, the two models' "
                "AMI_GetWave alone %6.2f (%.2f) ns, ratio %.2f (target 1.3)\n\n",
                ns * flow, ns * flow_worst, ns * models, ns * models_worst, flow / models);
}

// The host alone, `runs` times, each run's figure: for profiling a stage
// and for the spread.
void host_only(int runs) {
    const ami_link::LinkConfig config = time_domain_config();
    const ami_link::Channel channel = default_channel(config);
    const ami_link::ModelSetup tx_pass = pass_through("pass_tx", AMI_PASS_TX_LIBRARY);
    const ami_link::ModelSetup rx_pass = pass_through("pass_rx", AMI_PASS_RX_LIBRARY);
    const double samples = static_cast<double>(config.bits * config.samples_per_bit);
    // Prints each run as it comes, keeping no best; the libraries and channel are prepared once,
    // ahead of the loop.
    for (int run = 0; run < runs; ++run)
        std::printf("host with pass-through models %6.2f ns per sample\n",
                    1e9 * ami_link::run_link(config, channel, tx_pass, rx_pass, {}).seconds /
                        samples);
}

void BM_LinkTimeDomain(benchmark::State &state) {
    const ami_link::LinkConfig config = time_domain_config();
    const KitPair kit = shipped_kit();
    const ami_link::Channel channel = default_channel(config);
    double flow_seconds = 0;
    for (auto _ : state) {
        const ami_link::LinkResult r = ami_link::run_link(config, channel, kit.tx, kit.rx, {});
        // Sums run_link's own figure, so the counter below can differ from the time the library
        // measures around the whole call.
        flow_seconds += r.seconds;
        benchmark::DoNotOptimize(r.errors);
    }
    const double samples = static_cast<double>(config.bits * config.samples_per_bit);
    // Items are samples, so the library's items per second reads as samples per second.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(samples));
    // A mean over the iterations, unlike the best that report() prints: two runs totalling 0.64 s
    // over 6,400,000 samples give 100 ns.
    state.counters["flow_ns_per_sample"] =
        1e9 * flow_seconds / (samples * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LinkTimeDomain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // --host-only N: the host alone, N runs, nothing else.
    if (argc == 3 && std::string(argv[1]) == "--host-only") {
        // atoi gives 0 for text that is not a number, and the max turns that or a negative count
        // into one run.
        host_only(std::max(1, std::atoi(argv[2])));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Runs whatever benchmark filter was given, since the filter affects only the registered
    // benchmarks.
    report();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
