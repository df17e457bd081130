// Automatic gain control: scales a waveform towards a target RMS amplitude.
#include <cmath>
#include <cstdlib>

#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

namespace {

// The tracked level moves by this fraction of the way to each block's RMS.
constexpr double kLevelWeight = 0.01;

} // namespace

extern "C" {

AMI_EXPORT AGC SetupAGC(double target, const double *impulse, int n, double dt, int spb) noexcept {
    AGC agc{};
    agc.target = std::fabs(target);
    agc.gain = ami::cell(1.0);
    agc.level = ami::cell(agc.target);
    if (!ami::all_allocated(agc.gain, agc.level)) {
        DeleteAGC(agc);
        return AGC{};
    }
    if (spb <= 0 || n <= 0 || impulse == nullptr)
        return agc;
    double *pulse = ami::zeros<double>(n);
    if (pulse == nullptr) {
        DeleteAGC(agc);
        return AGC{};
    }
    I2P(pulse, impulse, n, spb, dt);
    // spb times the mean square of a random +-0.5 stream through the channel.
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += pulse[i] * (0.25 * pulse[i]);
    std::free(pulse);
    if (s != 0) {
        *agc.level = std::sqrt(s / spb);
        *agc.gain = agc.target / *agc.level;
    }
    return agc;
}

AMI_EXPORT void ApplyAGC(const double *in, int n, AGC agc, int hold, double *out) noexcept {
    if (agc.gain == nullptr) {
        ami::pass_through(in, n, out);
        return;
    }
    if (hold == 0 && n > 0) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += in[i] * in[i];
        const double r = std::sqrt(sum / n);
        *agc.level = (1 - kLevelWeight) * *agc.level + kLevelWeight * r;
        // A silent signal at a zero target has no defined gain: keep the last.
        if (*agc.level != 0)
            *agc.gain = agc.target / *agc.level;
    }
    const double gain = *agc.gain;
    for (int i = 0; i < n; ++i)
        out[i] = in[i] * gain;
}

AMI_EXPORT void DeleteAGC(AGC agc) noexcept {
    std::free(agc.gain);
    std::free(agc.level);
}

} // extern "C"
