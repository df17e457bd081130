// The decision-feedback equalizer, in impulse form and in sample form.
#include <cmath>
#include <cstdlib>

#include "Orvane_AMI_Model.h"
#include "block_helpers.h"

namespace {

// Cancels post-cursor interference by changing one impulse sample per tap. Adding tap / dt there
// shifts the pulse response, dt times a sum over spb samples, by tap for one bit.
void impulse_form(int n, const DFE &dfe, double dt, double *out) {
    if (dfe.mode == Off || n <= 0)
        return;
    const int peak = ami::first_largest_magnitude(out, n);
    // No peak exists in an all-zero response: leave it and the taps alone.
    if (out[peak] == 0.0)
        return;
    const int ntaps = dfe.ntaps;
    // Tap k acts k + 1 bits after the peak, circularly: with peak 10, spb 4 and n 16, taps 0 and 1
    // land on samples 14 and 2.
    auto cursor = [&](int k) {
        return ami::wrap(static_cast<long long>(peak) + static_cast<long long>(k + 1) * dfe.spb, n);
    };
    // Auto derives all taps before any is applied, since wrapped cursors may share a sample.
    if (dfe.mode == Auto)
        for (int k = 0; k < ntaps; ++k)
            dfe.taps[k] = -out[cursor(k)] * dt * dfe.spb;
    for (int k = 0; k < ntaps; ++k) {
        const int c = cursor(k);
        out[c] = out[c] + dfe.taps[k] / dt;
    }
}

// The same ntaps decisions serve the whole block. Adapted taps persist between calls, because the
// by-value DFE still points at the caller's array.
void sample_form(int n, const DFE &dfe, const double *decisions, double *out) {
    if (dfe.mode == Off || n <= 0 || dfe.ntaps <= 0 || decisions == nullptr)
        return;
    const bool adapts = dfe.mode == Auto || dfe.mode == Adapt;
    // With tap_step 0.05, a stored tap of -0.13 is applied as -0.15.
    const bool quantised = dfe.tap_step > 0;
    for (int i = 0; i < n; ++i) {
        double feedback = 0.0;
        for (int k = 0; k < dfe.ntaps; ++k) {
            // Taps are applied as whole steps, rounded towards minus infinity;
            // the stored tap keeps its fine value.
            const double tap =
                quantised ? std::floor(dfe.taps[k] / dfe.tap_step) * dfe.tap_step : dfe.taps[k];
            feedback += tap * decisions[k];
        }
        out[i] = out[i] + feedback;
        if (!adapts)
            continue;
        for (int k = 0; k < dfe.ntaps; ++k) {
            // The corrected output is the error, so each update affects only later samples.
            double tap = dfe.taps[k] - dfe.mu * out[i] * decisions[k];
            if (tap < dfe.min_tap)
                tap = dfe.min_tap;
            if (tap > dfe.max_tap)
                tap = dfe.max_tap;
            dfe.taps[k] = tap;
        }
    }
}

} // namespace

extern "C" {

AMI_EXPORT DFE SetupDFE(int ntaps, const double *taps, int spb, double min_tap, double max_tap,
                        double tap_step, const char *mode_keyword, double mu, char *msg,
                        int msg_len) noexcept {
    DFE dfe{};
    dfe.mode = GetControlMode(mode_keyword, msg, msg_len);
    dfe.min_tap = min_tap;
    dfe.max_tap = max_tap;
    dfe.tap_step = tap_step;
    dfe.mu = mu;
    dfe.spb = spb;
    dfe.ntaps = ntaps > 0 ? ntaps : 0;
    dfe.taps = ami::copy_or_fill(taps, dfe.ntaps, 0.0);
    if (dfe.taps == nullptr)
        dfe.ntaps = 0; // no taps: the equalizer adds nothing
    return dfe;
}

AMI_EXPORT void ApplyDFE(const double *in, int n, DFE dfe, int impulse_mode, double dt,
                         const double *decisions, double *out) noexcept {
    // Both forms then edit out in place, and mode Off leaves it as passed through.
    ami::pass_through(in, n, out);
    if (impulse_mode != 0)
        impulse_form(n, dfe, dt, out);
    else
        sample_form(n, dfe, decisions, out);
}

// Copies of a DFE share one tap array, so only one may be deleted.
AMI_EXPORT void DeleteDFE(DFE dfe) noexcept { std::free(dfe.taps); }

} // extern "C"
