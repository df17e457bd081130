// What --isolate costs: the time-domain flow of the default link (100 000
// bits at 32 samples per bit, blocks of 40 bits) with its models in
// process and each in a child process of its own; the difference of the
// two flow_ns_per_sample counters is the cost per sample.
#include <benchmark/benchmark.h>

#include "link/channel/channel.h"
#include "link/link_models.h"
#include "link/link_simulation.h"

namespace {

void BM_LinkIsolation(benchmark::State &state) {
    ami_link::LinkConfig config;
    config.bits = 100000;
    config.statistical = false;
    ami_link::ModelSetup tx = ami_link::find_model(AMI_KIT_DIR, "Pyx_Tessaron_Tx");
    ami_link::ModelSetup rx = ami_link::find_model(AMI_KIT_DIR, "Pyx_Tessaron_Rx");
    ami_link::set_parameters(tx, {"Tx_Post_Tap_Ctrl=50"}, "");
    ami_link::set_parameters(rx, {}, "");
    ami_link::load_library(tx);
    ami_link::load_library(rx);
    tx.calls.isolate = rx.calls.isolate = state.range(0) != 0;
    const ami_link::Channel channel = ami_link::builtin_line(
        16, config.bit_rate / 2, 200e-12, config.sample_interval(), config.row());
    double flow_seconds = 0;
    for (auto _ : state) {
        const ami_link::LinkResult r = ami_link::run_link(config, channel, tx, rx, {});
        flow_seconds += r.seconds;
        benchmark::DoNotOptimize(r.errors);
    }
    const double samples = static_cast<double>(config.bits * config.samples_per_bit);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(samples));
    state.counters["flow_ns_per_sample"] =
        1e9 * flow_seconds / (samples * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LinkIsolation)->ArgName("isolate")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
