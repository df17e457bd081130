#include "link/impairments/noise_gain.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/prbs.h"
#include "host/channel.h"
#include "link/convolver.h"
#include "link/impairments/gaussian.h"
#include "link/isolation/model_session.h"

namespace ami_link {

namespace {

// Bits of the probe: 64 PRBS7 periods, the first half to settle; the tenth
// of the rest nearest the threshold leaves some 400 instants.
constexpr long kProbeBits = 64 * 127;
constexpr long kBlockBits = 40;
// Small against any signal, large against a double's rounding of it.
constexpr double kProbeRms = 1e-4;
// The share of data instants, nearest the threshold, the gain is taken at.
constexpr size_t kInnerShare = 10;
constexpr std::uint64_t kProbeSeed = 0x3c6ef372fe94f82bULL;

} // namespace

double receiver_noise_gain(const ModelSetup &rx, const std::string &parameters,
                           const std::vector<double> &impulse, int spb, double sample_interval,
                           double bit_time, double clock_lag_samples) {
    if (!rx.getwave_exists || impulse.empty() || spb <= 0)
        return 1;
    ami::PrbsGenerator prbs(7);
    std::vector<double> levels(static_cast<size_t>(kProbeBits * spb));
    for (long b = 0; b < kProbeBits; ++b) {
        const double v = prbs.next() ? ami_host::kNrzLevelVolts : -ami_host::kNrzLevelVolts;
        for (int n = 0; n < spb; ++n)
            levels[static_cast<size_t>(b * spb + n)] = v;
    }
    std::vector<double> clean;
    Convolver line(impulse, sample_interval);
    line.push(levels.data(), levels.size(), clean);
    line.flush(clean);
    std::vector<double> noisy = clean;
    GaussianSource source(kProbeSeed);
    std::vector<double> added(noisy.size());
    for (size_t i = 0; i < noisy.size(); ++i) {
        added[i] = kProbeRms * source.next();
        noisy[i] += added[i];
    }
    const long row = static_cast<long>(impulse.size());
    ModelSession a(rx), b(rx);
    for (auto *instance : {&a, &b}) {
        std::vector<double> h = impulse;
        const ami_host::InitResult r =
            instance->init(h, row, 0, sample_interval, bit_time, parameters.c_str());
        if (r.status == 0 || instance->memory() == nullptr)
            return 1;
    }
    const long block = kBlockBits * spb;
    std::vector<double> instants;
    for (long at = 0; at < static_cast<long>(clean.size()); at += block) {
        const long n = std::min(block, static_cast<long>(clean.size()) - at);
        const ami_host::GetWaveResult r = a.get_wave(clean.data() + at, n, spb);
        b.get_wave(noisy.data() + at, n, spb);
        for (double t : r.clock_times)
            instants.push_back(t + 0.5 * bit_time - clock_lag_samples * sample_interval);
    }
    // At the data instants only, and of those the tenth nearest the
    // threshold: where the curves limit the signal they pass less of the
    // noise, and the eye's inner edge, which the noise closes, lies where
    // they limit it least.
    const double half = 0.5 * static_cast<double>(clean.size()) * sample_interval;
    std::vector<std::pair<double, double>> at_instants; // |clean level|, difference
    for (double t : instants) {
        const long i = std::lround(t / sample_interval);
        if (t < half || i < 0 || i >= static_cast<long>(clean.size()))
            continue;
        at_instants.push_back({std::fabs(clean[static_cast<size_t>(i)]),
                               noisy[static_cast<size_t>(i)] - clean[static_cast<size_t>(i)]});
    }
    std::sort(at_instants.begin(), at_instants.end());
    const size_t taken = at_instants.size() / kInnerShare;
    double out = 0, in = 0;
    for (size_t k = 0; k < taken; ++k)
        out += at_instants[k].second * at_instants[k].second;
    for (size_t i = clean.size() / 2; i < clean.size(); ++i)
        in += added[i] * added[i];
    in *= static_cast<double>(taken) / static_cast<double>(clean.size() - clean.size() / 2);
    return taken > 0 && in > 0 && std::isfinite(out) ? std::sqrt(out / in) : 1;
}

} // namespace ami_link
