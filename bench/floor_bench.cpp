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
#include <exception>
#include <functional>
#include <memory>
#include <string>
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

// The channel with a slow tail added, a thousandth of its peak decaying
// over the whole response, so that no sample is zero or subnormal.
Vec live_response(long row) {
    Vec h = ami_host::four_pole_channel(12, 5e9, kT, row);
    double peak = 0;
    for (const double v : h)
        peak = std::max(peak, std::fabs(v));
    for (long i = 0; i < row; ++i)
        h[static_cast<size_t>(i)] +=
            1e-3 * peak * std::exp(-4.0 * static_cast<double>(i) / static_cast<double>(row));
    return h;
}

Vec stimulus() {
    return ami_host::through_channel(
        ami_host::nrz_wave(ami_host::prbs7_bits(kSamples / kSpb), kSpb),
        ami_host::four_pole_channel(12, 5e9, kT, 512), kT);
}

// The transmitter's floor: the 3-pole recursion, oldest term first, then
// the three-tap FFE on the filtered samples, in one loop with the filter's
// histories in locals and the FFE's in a ring that stays in the L1 cache.
// The wave is filtered in place, as the model does.
void tx_floor(const TxModel &tx, Vec &wave) {
    const PeakingFilter &f = tx.tx_filter;
    const double *b = f.num[tx.filter_setting], *fb = f.fbk[tx.filter_setting];
    const double t0 = tx.ffe.taps[0], t1 = tx.ffe.taps[1], t2 = tx.ffe.taps[2];
    constexpr size_t kRing = 128, kMask = kRing - 1; // a power of two above 2 * kSpb
    double ring[kRing] = {};
    double xh[4] = {}, yh[4] = {};
    for (size_t i = 0; i < wave.size(); ++i) {
        const double y = ami::filter_step(wave[i], kOrder3{}, b, fb, xh, yh);
        ring[i & kMask] = y;
        double acc = 0.0;
        acc = acc + t0 * y;
        acc = acc + t1 * ring[(i - kSpb) & kMask];
        acc = acc + t2 * ring[(i - 2 * kSpb) & kMask];
        wave[i] = acc;
    }
}

// The same arithmetic by stages over stretches that stay in the L1 cache:
// the recursion over a stretch, then the FFE over it from its last pair of
// samples down, two in SSE2 lanes, so that each reads only filtered samples
// not yet overwritten; the stretch's last two bits wait for the next.
constexpr size_t kStage = 2048;

void tx_floor_staged(const TxModel &tx, Vec &wave) {
    const PeakingFilter &f = tx.tx_filter;
    const double *b = f.num[tx.filter_setting], *fb = f.fbk[tx.filter_setting];
    const double t0 = tx.ffe.taps[0], t1 = tx.ffe.taps[1], t2 = tx.ffe.taps[2];
    constexpr size_t kReach = 2 * kSpb;
    double xh[4] = {}, yh[4] = {};
    double past[kReach] = {}, next[kReach];
    for (size_t at = 0; at + kStage <= wave.size(); at += kStage) {
        double *w = wave.data() + at;
        for (size_t i = 0; i < kStage; ++i)
            w[i] = ami::filter_step(w[i], kOrder3{}, b, fb, xh, yh);
        for (size_t k = 0; k < kReach; ++k)
            next[k] = w[kStage - kReach + k];
        const __m128d p0 = _mm_set1_pd(t0), p1 = _mm_set1_pd(t1), p2 = _mm_set1_pd(t2);
        for (size_t q = kStage - 2; q >= kReach; q -= 2) {
            __m128d acc = _mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(p0, _mm_loadu_pd(w + q)));
            acc = _mm_add_pd(acc, _mm_mul_pd(p1, _mm_loadu_pd(w + q - kSpb)));
            acc = _mm_add_pd(acc, _mm_mul_pd(p2, _mm_loadu_pd(w + q - 2 * kSpb)));
            _mm_storeu_pd(w + q, acc);
        }
        for (size_t j = kReach; j-- > 0;) {
            const double y1 = j >= kSpb ? w[j - kSpb] : past[j + kSpb];
            double acc = 0.0;
            acc = acc + t0 * w[j];
            acc = acc + t1 * y1;
            acc = acc + t2 * past[j];
            w[j] = acc;
        }
        for (size_t k = 0; k < kReach; ++k)
            past[k] = next[k];
    }
}

// The receiver's filter setting as the model takes it: code 0 when it
// names a setting, else the first.
int rx_setting(const RxModel &rx) {
    const int c = rx.codes[0];
    return c >= 0 && c < rx.ctle.nsettings ? c : 0;
}

// The receiver's peaking filter's recursion alone, at the setting in force,
// in locals.
void rx_filter_alone(const RxModel &rx, Vec &wave) {
    const PeakingFilter &f = rx.ctle;
    const double *b = f.num[rx_setting(rx)], *fb = f.fbk[rx_setting(rx)];
    double xh[4] = {}, yh[4] = {};
    for (double &x : wave)
        x = ami::filter_step(x, kOrder3{}, b, fb, xh, yh);
}

// The receiver's floor: its peaking filter and then its two curves, each
// pair of filtered samples through the first curve and the second in SSE2
// lanes as the model takes them, the filter's histories in locals.
void rx_floor(const RxModel &rx, Vec &wave) {
    const PeakingFilter &f = rx.ctle;
    const double *b = f.num[rx_setting(rx)], *fb = f.fbk[rx_setting(rx)];
    const ami::TableGuess pre(rx.pre_table), post(rx.post_table);
    double xh[4] = {}, yh[4] = {};
    for (size_t i = 0; i + 2 <= wave.size(); i += 2) {
        const double y0 = ami::filter_step(wave[i], kOrder3{}, b, fb, xh, yh);
        const double y1 = ami::filter_step(wave[i + 1], kOrder3{}, b, fb, xh, yh);
        const __m128d x = ami::table_values_guessed(_mm_set_pd(y1, y0), rx.pre_table, pre);
        _mm_storeu_pd(&wave[i], ami::table_values_guessed(x, rx.post_table, post));
    }
}

// The same by stages: the recursion over a stretch that stays in the L1
// cache, then both curves over it, a pair of samples in SSE2 lanes.
void rx_floor_staged(const RxModel &rx, Vec &wave) {
    const PeakingFilter &f = rx.ctle;
    const double *b = f.num[rx_setting(rx)], *fb = f.fbk[rx_setting(rx)];
    const ami::TableGuess pre(rx.pre_table), post(rx.post_table);
    double xh[4] = {}, yh[4] = {};
    for (size_t at = 0; at + kStage <= wave.size(); at += kStage) {
        double *w = wave.data() + at;
        for (size_t i = 0; i < kStage; ++i)
            w[i] = ami::filter_step(w[i], kOrder3{}, b, fb, xh, yh);
        for (size_t i = 0; i < kStage; i += 2) {
            const __m128d x = ami::table_values_guessed(_mm_loadu_pd(w + i), rx.pre_table, pre);
            _mm_storeu_pd(w + i, ami::table_values_guessed(x, rx.post_table, post));
        }
    }
}

// Where the receiver's time goes beyond its filter: its two curves alone,
// on the filtered samples, two samples a pass in SSE2 lanes.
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

// AMI_GetWave over the whole stimulus in blocks of `block` samples, on an
// instance started once; the copy of the input is made outside the timing.
struct GetWaveRun {
    const ami_host::ModelLibrary &lib;
    Started s;
    Vec &wave;
    long block;
    Vec clock;
    long allocated = 0;

    GetWaveRun(const ami_host::ModelLibrary &library_, Vec &w, long block_size)
        : lib(library_), s(start(library_, 4096)), wave(w), block(block_size),
          clock(static_cast<size_t>(block_size / kSpb + 2)) {}

    void operator()() {
        allocations = 0;
        for (long at = 0; at + block <= static_cast<long>(wave.size()); at += block) {
            char *out = nullptr;
            lib.get_wave()(wave.data() + at, block, clock.data(), &out, s.memory);
        }
        allocated = allocations.load();
    }
};

// A floor over the whole stimulus, on a fresh copy made outside the timing.
template <typename Floor> double floor_seconds(const Vec &input, Floor floor) {
    Vec w;
    return seconds_per_sample([&] { w = input; }, [&] { floor(w); });
}

void print_pair(const char *name, const floors::Pair &p) {
    const floors::Spread turns = floors::spread_of(p.turns);
    std::printf("    %-11s AMI_GetWave %6.2f ns (spread %4.1f %%), floor %6.2f ns (spread %4.1f "
                "%%; one loop %.2f, by stages %.2f), ratio %.2f (target 1.2); turn by turn "
                "%.2f (%.2f-%.2f)\n",
                name, 1e9 * p.model.best, 100 * p.model.spread(), 1e9 * p.floor.best,
                100 * p.floor.spread(), 1e9 * p.forms[0].best, 1e9 * p.forms[1].best, p.ratio(),
                turns.median, turns.low, turns.high);
    if (p.has_before) {
        const floors::Spread before = floors::spread_of(p.before_turns);
        std::printf("    %-11s before      %6.2f ns (spread %4.1f %%), ratio %.2f; turn by turn "
                    "%.2f (%.2f-%.2f)\n",
                    "", 1e9 * p.before.best, 100 * p.before.spread(), p.before_ratio(),
                    before.median, before.low, before.high);
    }
}

// The earlier build of a model in AMI_BENCH_BEFORE's folder, or null.
const ami_host::ModelLibrary *before_library(const char *file) {
    const char *folder = std::getenv("AMI_BENCH_BEFORE");
    if (folder == nullptr || *folder == '\0')
        return nullptr;
    return &library((std::string(folder) + "/" + file).c_str());
}

void report(int cpu) {
    const ami_host::ModelLibrary &tx = library(AMI_TX_LIBRARY);
    const ami_host::ModelLibrary &rx = library(AMI_RX_LIBRARY);
    const ami_host::ModelLibrary *tx_before = before_library("Pyx_Tessaron_Tx_64.so");
    const ami_host::ModelLibrary *rx_before = before_library("Pyx_Tessaron_Rx_64.so");
    if (tx_before != nullptr)
        std::printf("\nearlier libraries beside them: %s\n", std::getenv("AMI_BENCH_BEFORE"));
    const Vec input = stimulus();
    Started txs = start(tx, 4096), rxs = start(rx, 4096);
    const TxModel &tx_model = *static_cast<const TxModel *>(txs.memory);
    const RxModel &rx_model = *static_cast<const RxModel *>(rxs.memory);
    const double rx_filter_s = floor_seconds(input, [&](Vec &w) { rx_filter_alone(rx_model, w); });
    Vec filtered = input;
    rx_filter_alone(rx_model, filtered);
    const double rx_curves_s = floor_seconds(filtered, [&](Vec &w) { rx_curves(rx_model, w); });
    std::printf("\nper sample, the kit's libraries (%s, %s); the best of %d passes over %ld "
                "samples, each model in turn with its floor, on processor %d:\n",
                AMI_TX_LIBRARY, AMI_RX_LIBRARY, floors::kRepeats, floors::kTurnSamples, cpu);
    long tx_alloc = 0, rx_alloc = 0;
    // The turns run over the stimulus's first stretch.
    const Vec turn_input(input.begin(), input.begin() + floors::kTurnSamples);
    Vec w;
    const auto fresh = [&] { w = turn_input; };
    // Blocks of 4096 samples, of 40 bits and of one bit.
    for (const long block : {kBlock, 40L * kSpb, static_cast<long>(kSpb)}) {
        std::printf("  blocks of %ld:\n", block);
        GetWaveRun tx_run(tx, w, block), rx_run(rx, w, block);
        std::unique_ptr<GetWaveRun> tx_then, rx_then;
        std::function<void()> tx_earlier, rx_earlier;
        if (tx_before != nullptr) {
            tx_then = std::make_unique<GetWaveRun>(*tx_before, w, block);
            rx_then = std::make_unique<GetWaveRun>(*rx_before, w, block);
            tx_earlier = [&] { (*tx_then)(); };
            rx_earlier = [&] { (*rx_then)(); };
        }
        print_pair("transmitter", floors::interleaved(
                                      fresh, [&] { tx_run(); }, [&] { tx_floor(tx_model, w); },
                                      [&] { tx_floor_staged(tx_model, w); }, tx_earlier));
        print_pair("receiver", floors::interleaved(
                                   fresh, [&] { rx_run(); }, [&] { rx_floor(rx_model, w); },
                                   [&] { rx_floor_staged(rx_model, w); }, rx_earlier));
        tx_alloc = tx_run.allocated;
        rx_alloc = rx_run.allocated;
    }
    std::printf("  receiver's floor is its filter (%.2f ns) and its two curves; the curves "
                "alone on the filtered samples %.2f ns (%.2f of the filter)\n",
                1e9 * rx_filter_s, 1e9 * rx_curves_s, rx_curves_s / rx_filter_s);
    std::printf("  allocations per %ld blocks of one bit: transmitter %ld, receiver %ld (its "
                "reports)\n",
                floors::kTurnSamples / kSpb, tx_alloc, rx_alloc);
    // AMI_Init of both against the response length, on a response that
    // ends in zeros (the filter's tail would reach subnormals) and on one
    // that is live to its last sample.
    for (const ami_host::ModelLibrary *lib : {&tx, &rx}) {
        const auto init_seconds = [&](const Vec &h, int repeats) {
            double best = 1e9;
            for (int repeat = 0; repeat < repeats; ++repeat) {
                const auto t0 = std::chrono::steady_clock::now();
                start(*lib, static_cast<long>(h.size()), &h);
                best = std::min(
                    best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            return best;
        };
        // The response is made outside the timing; each length takes the best
        // of three runs (two at 2M samples).
        const double first = init_seconds(ami_host::four_pole_channel(12, 5e9, kT, 8192), 3);
        const double last = init_seconds(ami_host::four_pole_channel(12, 5e9, kT, 262144), 3);
        const double padded = init_seconds(ami_host::four_pole_channel(12, 5e9, kT, 1L << 21), 2);
        const double live_first = init_seconds(live_response(8192), 3);
        const double live = init_seconds(live_response(1L << 21), 2);
        const char *name = lib == &tx ? "transmitter" : "receiver";
        std::printf("  %s AMI_Init: slope %.3f from 8k to 256k samples; 2M samples padded with "
                    "zeros %.3f s\n",
                    name, std::log(last / first) / std::log(262144.0 / 8192), padded);
        std::printf("  %s AMI_Init: 2M samples live to the end %.3f s%s; slope %.3f from 8k to "
                    "2M samples (target 1.1)\n",
                    name, live, lib == &rx ? " (target 1.0)" : "",
                    std::log(live / live_first) / std::log(2097152.0 / 8192));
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
    try {
        report(floors::pin_to_one_cpu());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "floor_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
