// The preamplifier stage: an amplitude-dependent transconductance into a
// resistive-capacitive load, run with the trapezoidal rule.
#include <cmath>
#include <cstdlib>

#include "../../toolkit/block_helpers.h"
#include "Pyx_Tessaron_Rx.h"

namespace {

// The transconductance gm with its feedback: gm / (1 - rfeed gm).
double fed_back(double gm, double rfeed) { return gm / (1 - rfeed * gm); }

} // namespace

extern "C" {

AMI_EXPORT PreampStage SetStage(double gm_slope, double gm0, const double *rsel, int nsel,
                                double cap, double rload, double cload, double rfeed, double offset,
                                double dt) noexcept {
    PreampStage stage{};
    stage.gm_slope = gm_slope;
    stage.gm0 = gm0;
    // A negative count becomes 0, which ApplyPreampStage treats as pass-through.
    stage.nsel = nsel > 0 ? nsel : 0;
    stage.rsel = ami::copy_or_fill(rsel, stage.nsel, 0.0);
    stage.cap = cap;
    stage.rload = rload;
    stage.cload = cload;
    stage.rfeed = rfeed;
    stage.offset = offset;
    stage.prev_in = ami::cell(0.0);
    stage.integ = ami::cell(0.0);
    stage.prev_out = ami::cell(0.0);
    stage.dt = dt;
    // free ignores null, so deleting a half-built stage releases just what was obtained. The
    // record goes by value, so its pointers are cleared here too, or a later DeletePreampStage
    // would free them twice.
    if (!ami::all_allocated(stage.rsel, stage.prev_in, stage.integ, stage.prev_out)) {
        DeletePreampStage(stage);
        stage.rsel = stage.prev_in = stage.integ = stage.prev_out = nullptr;
        stage.nsel = 0;
    }
    return stage;
}

AMI_EXPORT void ApplyPreampStage(const double *in, int count, PreampStage stage, int sel, int hold,
                                 double *out) noexcept {
    if (stage.nsel <= 0 || stage.prev_in == nullptr) {
        ami::pass_through(in, count, out);
        return;
    }
    // With nsel 16, sel 20 gives 15 and sel -3 gives 0.
    int index = sel >= stage.nsel ? stage.nsel - 1 : sel;
    if (index < 0)
        index = 0;
    const double R = stage.rsel[index];
    const double G0 = 1 / (R * stage.cap);
    const double D = 1 / (stage.rload * stage.cload);
    const double dt = stage.dt;
    double u_prev = *stage.prev_in;
    double w = *stage.integ;
    double y_prev = *stage.prev_out;
    for (int i = 0; i < count; ++i) {
        // Read before out[i] is written, as both may be the same array.
        const double x = in[i];
        const double u = x + stage.offset;
        const double a = std::fabs(x);
        const double g1 = fed_back(stage.gm_slope * a + stage.gm0, stage.rfeed);
        const double E = g1 / (g1 * R / 2 + 1);
        // The slope of (gm_slope |x| + gm0) x, hence the doubled term: with gm_slope 0.01, gm0
        // 0.02, |x| 0.5 and rfeed 0, g1 is 0.025 and g2 is 0.03. g1 sets the gain, g2 the pole F.
        const double g2 = fed_back(2 * stage.gm_slope * a + stage.gm0, stage.rfeed);
        const double F = g2 / (2 * stage.cap) + G0;
        const double G = F * D * dt;
        const double H = (1 + F * dt / 2) * (1 + D * dt / 2);
        // The trapezoidal step needs the integrator's new value, which itself depends on y;
        // substituting it and solving for y gives the G dt terms and the divisor H, so no
        // iteration is needed.
        const double y = ((G / G0 + G * dt / 2) * E * (u + u_prev) / 2 + G * w +
                          (1 - (F + D) * dt / 2 - G * dt / 4) * y_prev) /
                         H;
        // Uses the new y, so it must follow it. The integrator settles once y equals E u.
        const double w_next = w + E * dt * (u + u_prev) / 2 - dt * (y + y_prev) / 2;
        // w_next is tested as well, since a bad integrator would otherwise spoil the samples after
        // this one.
        if (!std::isfinite(y) || !std::isfinite(w_next)) {
            out[i] = stage.rload * y_prev; // a degenerate sample: hold the output
            continue;
        }
        out[i] = stage.rload * y;
        w = w_next;
        u_prev = u;
        y_prev = y;
    }
    // The cells are shared by all copies of the record, so this write reaches the caller's stage.
    if (hold == 0) {
        *stage.prev_in = u_prev;
        *stage.integ = w;
        *stage.prev_out = y_prev;
    }
}

// The caller's copies keep their old pointers and must not be used afterwards.
AMI_EXPORT void DeletePreampStage(PreampStage stage) noexcept {
    std::free(stage.rsel);
    std::free(stage.prev_in);
    std::free(stage.integ);
    std::free(stage.prev_out);
}

} // extern "C"
