// Throughput of the toolkit's per-sample blocks and of the pattern
// conversions used while initialising.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "common/ami_limits.h"
#include "toolkit/Orvane_AMI_Model.h"

namespace {

using Vec = std::vector<double>;

// A sine of amplitude 0.3 on a step that changes at multiples of 32 samples: +0.1 for samples 0 to
// 31, -0.1 for 32 to 95, then +0.1 again from 96. The values stay within 0.4 either way.
Vec waveform(int n) {
    Vec v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = 0.3 * std::sin(0.05 * i) + ((i / 32) % 3 == 0 ? 0.1 : -0.1);
    return v;
}

// A 16-setting bank of three sections, the receiver's shape.
PeakingFilter receiver_like_filter() {
    std::vector<std::vector<Complex>> poles(16), residues(16);
    std::vector<const Complex *> p, r;
    Vec gains(16, 1.0);
    for (int s = 0; s < 16; ++s) {
        // A conjugate pair and one real pole, with residues in the same order and conjugate in the
        // same way, so that the response is real. The negative real parts make it decay. Only the
        // pair's residues vary with the setting: at s = 8 their imaginary parts are -1.08 and
        // 1.08.
        poles[static_cast<size_t>(s)] = {cmplx(-3.6e10, 1.8e10), cmplx(-3.6e10, -1.8e10),
                                         cmplx(-1.1e10, 0)};
        residues[static_cast<size_t>(s)] = {cmplx(0.69, -1.16 + 0.01 * s),
                                            cmplx(0.69, 1.16 - 0.01 * s), cmplx(-0.69, 0)};
        // The pointers are taken after the row is assigned, since the assignment gives the row its
        // storage.
        p.push_back(poles[static_cast<size_t>(s)].data());
        r.push_back(residues[static_cast<size_t>(s)].data());
    }
    char msg[ami::kMessageBuffer] = {};
    return SetupPeakingFilter(1e-12, 3, 16, p.data(), r.data(), gains.data(), msg,
                              ami::kMessageSize);
}

// Pays for one call per sample; BM_PeakingFilterBlock runs the same filter, setting and samples in
// a single call, so the gap between the two is the cost of calling per sample.
void BM_PeakingFilterPerSample(benchmark::State &state) {
    PeakingFilter filt = receiver_like_filter();
    const Vec in = waveform(4096);
    Vec out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            ApplyPeakingFilter(&in[i], 1, filt, 8, 0, &out[i]);
        // Keeps the compiler from dropping the work because nothing reads the output.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
    DeletePeakingFilter(filt);
}
BENCHMARK(BM_PeakingFilterPerSample);

void BM_PeakingFilterBlock(benchmark::State &state) {
    PeakingFilter filt = receiver_like_filter();
    const Vec in = waveform(4096);
    Vec out(in.size());
    for (auto _ : state) {
        ApplyPeakingFilter(in.data(), 4096, filt, 8, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    DeletePeakingFilter(filt);
}
BENCHMARK(BM_PeakingFilterBlock);

// A 68-point odd curve on the receiver's abscissa, -0.4 to 0.4 V.
void BM_ApplyTable68(benchmark::State &state) {
    Vec x(68), y(68);
    for (int i = 0; i < 68; ++i) {
        // Rounded to a millionth, so the spacing is slightly uneven: point 1 is -0.3880597 before
        // rounding and -0.388060 after.
        x[static_cast<size_t>(i)] = std::round((-0.4 + i * 0.8 / 67) * 1e6) / 1e6;
        y[static_cast<size_t>(i)] = 0.379 * std::tanh(x[static_cast<size_t>(i)] * 4.1);
    }
    Table t = SetTable(68, x.data(), y.data());
    Vec in = waveform(4096);
    // The waveform stays within 0.4, so scaling takes it to at most 0.56, past the last point at
    // 0.4.
    for (double &v : in)
        v *= 1.4; // some samples beyond the curve's ends
    Vec out(in.size());
    for (auto _ : state) {
        ApplyTable(in.data(), 4096, t, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    DeleteTable(t);
}
BENCHMARK(BM_ApplyTable68);

void BM_ApplyTxFFE(benchmark::State &state) {
    // The tap magnitudes add up to 1, so with these weights the output cannot exceed the input's
    // peak.
    const double taps[] = {-0.015, 0.97, -0.015};
    TxFFE ffe = SetupTxFFE(32, 3, -1, taps);
    const Vec in = waveform(4096);
    Vec out(in.size());
    for (auto _ : state) {
        ApplyTxFFE(in.data(), 4096, ffe, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    DeleteTxFFE(ffe);
}
BENCHMARK(BM_ApplyTxFFE);

// Zero for about the first 20 ps, then a decay with a time constant of 40 ps. Its area is about
// 5e10 * 40e-12 = 2.
Vec channel_impulse(int n, double dt) {
    Vec h(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i * dt;
        h[static_cast<size_t>(i)] = t < 20e-12 ? 0 : 5e10 * std::exp(-(t - 20e-12) / 40e-12);
    }
    return h;
}

void BM_I2PRBS(benchmark::State &state) {
    const int n = 16384, spb = 32;
    const double dt = 1e-12;
    const Vec h = channel_impulse(n, dt);
    // One period of a 127-bit pattern at 32 samples per bit, 4064 values.
    Vec prbs(127 * spb);
    for (auto _ : state) {
        I2PRBS(prbs.data(), h.data(), n, spb, dt);
        benchmark::DoNotOptimize(prbs.data());
    }
    // Items are the impulse response's 16384 samples, not the 4064 of the pattern, so the rates of
    // both conversions compare directly.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_I2PRBS)->Unit(benchmark::kMillisecond);

void BM_PRBS2I(benchmark::State &state) {
    const int n = 16384, spb = 32;
    const double dt = 1e-12;
    const Vec h = channel_impulse(n, dt);
    Vec prbs(127 * spb), back(static_cast<size_t>(n));
    // Run once ahead of the timed loop, so that PRBS2I gets a genuine pattern response and only
    // the way back is timed.
    I2PRBS(prbs.data(), h.data(), n, spb, dt);
    for (auto _ : state) {
        PRBS2I(back.data(), prbs.data(), n, spb, dt);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PRBS2I)->Unit(benchmark::kMillisecond);

} // namespace
