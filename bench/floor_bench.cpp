// The models' per-sample paths beside their floors: the same arithmetic in
// the same order with the state in locals, written here and run on the same
// samples in the same process. Prints each ratio, the allocations of
// AMI_GetWave, and the cost of a response that decays into subnormals.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/floors.h"
#include "host/ami_host.h"
#include "host/channel.h"
#include "models/rx/Pyx_Tessaron_Rx.h"
#include "models/tx/Pyx_Tessaron_Tx.h"
#include "toolkit/filter_recursion.h"
#include "toolkit/table_lookup.h"

extern "C" void *__libc_malloc(size_t);

namespace {

using floors::Vec;
constexpr double kT = 3.125e-12, kBit = 100e-12;
constexpr int kSpb = 32;
// The peaking filters of both models are of order 3.
using kOrder3 = std::integral_constant<int, 3>;
using floors::kBlock;
using floors::kSamples;
using floors::seconds_per_sample;

std::atomic<long> allocations{0};

const ami_host::ModelLibrary &library(const char *path) {
    static std::vector<std::unique_ptr<ami_host::ModelLibrary>> loaded;
    loaded.push_back(std::make_unique<ami_host::ModelLibrary>(path));
    return *loaded.back();
}

Vec stimulus() {
    return ami_host::through_channel(
        ami_host::nrz_wave(ami_host::prbs7_bits(kSamples / kSpb), kSpb),
        ami_host::four_pole_channel(12, 5e9, kT, 512), kT);
}

// The transmitter's floor: the 3-pole recursion, oldest term first, then
// the three-tap FFE on the filtered samples, in one loop with the filter's
// histories in locals. `filtered` holds 2 * kSpb leading zeros and is
// allocated by the caller, outside the timing.
void tx_floor(const TxModel &tx, Vec &wave, Vec &filtered) {
    const PeakingFilter &f = tx.tx_filter;
    const double *b = f.num[tx.filter_setting], *fb = f.fbk[tx.filter_setting];
    const double t0 = tx.ffe.taps[0], t1 = tx.ffe.taps[1], t2 = tx.ffe.taps[2];
    double xh[4] = {}, yh[4] = {};
    for (size_t i = 0; i < wave.size(); ++i) {
        const double y = ami::filter_step(wave[i], kOrder3{}, b, fb, xh, yh);
        filtered[i + 2 * kSpb] = y;
        double acc = 0.0;
        acc = acc + t0 * y;
        acc = acc + t1 * filtered[i + kSpb];
        acc = acc + t2 * filtered[i];
        wave[i] = acc;
    }
}

// The receiver's floor: its peaking filter's recursion at the setting in
// force, in locals.
void rx_floor(const RxModel &rx, Vec &wave) {
    const PeakingFilter &f = rx.ctle;
    const double *b = f.num[rx.codes[0]], *fb = f.fbk[rx.codes[0]];
    double xh[4] = {}, yh[4] = {};
    for (double &x : wave)
        x = ami::filter_step(x, kOrder3{}, b, fb, xh, yh);
}

// Where the receiver's time goes beyond its floor: its two curves alone,
// each sample through the first and then the second, two samples a pass in
// SSE2 lanes as its loop takes them.
void rx_curves(const RxModel &rx, Vec &wave) {
    const ami::TableGuess pre(rx.pre_table), post(rx.post_table);
    for (size_t i = 0; i + 2 <= wave.size(); i += 2) {
        const __m128d x = ami::table_values_guessed(_mm_loadu_pd(&wave[i]), rx.pre_table, pre);
        _mm_storeu_pd(&wave[i], ami::table_values_guessed(x, rx.post_table, post));
    }
}

struct Started {
    std::unique_ptr<ami_host::ModelInstance> instance;
    void *memory;
};

Started start(const ami_host::ModelLibrary &lib, long row, const Vec *impulse = nullptr) {
    Started s{std::make_unique<ami_host::ModelInstance>(lib), nullptr};
    Vec h = impulse ? *impulse : ami_host::four_pole_channel(12, 5e9, kT, row);
    s.instance->init(h, row, 0, kT, kBit, nullptr);
    s.memory = s.instance->memory();
    return s;
}

double get_wave_seconds(const ami_host::ModelLibrary &lib, const Vec &input, long *allocated) {
    Started s = start(lib, 4096);
    Vec wave = input;
    Vec clock(kBlock / kSpb + 2);
    const double t = seconds_per_sample([&] {
        wave = input;
        allocations = 0;
        for (long at = 0; at + kBlock <= static_cast<long>(wave.size()); at += kBlock) {
            char *out = nullptr;
            lib.get_wave()(wave.data() + at, kBlock, clock.data(), &out, s.memory);
        }
        *allocated = allocations.load();
    });
    return t;
}

void report() {
    const ami_host::ModelLibrary &tx = library(AMI_TX_LIBRARY);
    const ami_host::ModelLibrary &rx = library(AMI_RX_LIBRARY);
    const Vec input = stimulus();
    long tx_alloc = 0, rx_alloc = 0;
    const double tx_model = get_wave_seconds(tx, input, &tx_alloc);
    const double rx_model = get_wave_seconds(rx, input, &rx_alloc);
    Started txs = start(tx, 4096), rxs = start(rx, 4096);
    Vec w = input, filtered(input.size() + 2 * kSpb, 0.0);
    const double tx_floor_s = seconds_per_sample([&] {
        w = input;
        tx_floor(*static_cast<const TxModel *>(txs.memory), w, filtered);
    });
    const double rx_floor_s = seconds_per_sample([&] {
        w = input;
        rx_floor(*static_cast<const RxModel *>(rxs.memory), w);
    });
    const double rx_curves_s = seconds_per_sample([&] {
        w = input;
        rx_curves(*static_cast<const RxModel *>(rxs.memory), w);
    });
    std::printf("\nper sample, %ld samples in blocks of %ld:\n", kSamples, kBlock);
    std::printf("  transmitter AMI_GetWave %6.2f ns, floor %6.2f ns, ratio %.2f (target 1.2)\n",
                1e9 * tx_model, 1e9 * tx_floor_s, tx_model / tx_floor_s);
    std::printf("  receiver AMI_GetWave    %6.2f ns, floor %6.2f ns, ratio %.2f (target 1.5)\n",
                1e9 * rx_model, 1e9 * rx_floor_s, rx_model / rx_floor_s);
    std::printf("  receiver's two curves alone %6.2f ns (%.2f of its floor)\n", 1e9 * rx_curves_s,
                rx_curves_s / rx_floor_s);
    std::printf("  allocations per %ld blocks: transmitter %ld, receiver %ld (its reports)\n",
                kSamples / kBlock, tx_alloc, rx_alloc);
    // AMI_Init of both against the response length, and a response that
    // ends in zeros (the filter's tail would reach subnormals).
    for (const ami_host::ModelLibrary *lib : {&tx, &rx}) {
        double first = 0, last = 0;
        // The response is made outside the timing; each length takes the best
        // of three runs.
        for (const long row : {8192L, 262144L}) {
            const Vec h = ami_host::four_pole_channel(12, 5e9, kT, row);
            double best = 1e9;
            for (int repeat = 0; repeat < 3; ++repeat) {
                const auto t0 = std::chrono::steady_clock::now();
                start(*lib, row, &h);
                best = std::min(
                    best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            (row == 8192 ? first : last) = best;
        }
        Vec padded = ami_host::four_pole_channel(12, 5e9, kT, 1L << 21);
        const auto t0 = std::chrono::steady_clock::now();
        start(*lib, 1L << 21, &padded);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("  %s AMI_Init: slope %.3f from 8k to 256k samples; 2M samples padded with "
                    "zeros %.3f s\n",
                    lib == &tx ? "transmitter" : "receiver",
                    std::log(last / first) / std::log(262144.0 / 8192), s);
    }
    floors::report_blocks(input);
}

} // namespace

// Counts allocations while a figure is taken.
extern "C" void *malloc(size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    report();
    return 0;
}
