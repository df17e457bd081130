// The peaking filter: a bank of pole/residue settings run as real recursive
// difference equations.
#include <cstdlib>

#include "../common/ami_assert.h"
#include "Orvane_AMI_Model.h"
#include "block_helpers.h"
#include "filter_recursion.h"

#define AMI_UNIT UNIT_ORVANE_AMI_MODEL

namespace {

// Exact comparison without a tolerance: a tiny residue still counts as a section.
bool is_zero(Complex c) { return c.re == 0.0 && c.im == 0.0; }

// Accumulates one setting's sections into A/B and writes its coefficients.
void build_setting(const FilterConfig &cfg, double T, int ncoef, Complex *A, Complex *B, Complex *C,
                   double *num, double *fbk) {
    for (int k = 0; k < ncoef; ++k) {
        A[k] = cmplx(0, 0);
        C[k] = cmplx(0, 0);
        B[k] = cmplx(0, 0);
    }
    // A/B starts as 0/1, so the first section is added to zero. With no sections num[0] stays 0
    // and the filter puts out zeros, not its input.
    B[0] = cmplx(1, 0);
    for (int j = 0; j < cfg.npoles; ++j) {
        const Complex p = cfg.poles[j];
        const Complex r = cfg.residues[j];
        // The x86-64 builds end the section list at the first zero residue.
        if (AMI_LP64 && is_zero(r))
            break;
        // F is -pT, which the divisions by -2 and -1 below turn back into pT/2 and pT. With pT =
        // -2 and r = 1: Q = 0.368, P = 0.135, u0 = 0.632, u1 = 0.233, d1 = -0.135. The gain at
        // zero frequency is (u0 + u1) / (1 + d1) = 1, which is r.
        const Complex F = improduct(p, cmplx(-T, 0));
        const Complex Q = imexp(imdiv(F, cmplx(-2, 0))); // e^{pT/2}
        const Complex u0 = improduct(r, imsub(cmplx(1, 0), Q));
        const Complex P = imexp(imdiv(F, cmplx(-1, 0))); // e^{pT}
        const Complex u1 = improduct(r, imsub(Q, P));
        const Complex d1 = improduct(cmplx(-1, 0), P);
        const Complex denominator[2] = {cmplx(1, 0), d1};
        const Complex numerator[2] = {u0, u1};
        // A/B becomes A/B + (u0 + u1 z^-1) / (1 + d1 z^-1).
        for (int k = 0; k < ncoef; ++k)
            C[k] = B[k];
        // The new numerator is A times the denominator plus the old B times (u0, u1), so C had to
        // copy B before B is multiplied here. Each section raises the degree by one, and ncoef =
        // npoles + 1 leaves room for them all.
        CPolyMult(A, ncoef, denominator, 2);
        CPolyMult(B, ncoef, denominator, 2);
        CPolyMult(C, ncoef, numerator, 2);
        CPolyAdd(A, ncoef, C, ncoef);
    }
    // Only real parts are kept. The imaginary parts cancel when complex poles and their residues
    // come in conjugate pairs.
    for (int k = 0; k < ncoef; ++k)
        num[k] = A[k].re;
    // B[0] stays 1, so no division is needed. The sign flips because these terms move to the input
    // side of the equation: d1 = -0.135 gives fbk[0] = 0.135, the weight of y[n-1].
    for (int k = 0; k + 1 < ncoef; ++k)
        fbk[k] = -B[k + 1].re;
}

} // namespace

extern "C" {

AMI_EXPORT void SetupFilterConfig(FilterConfig *cfg, int npoles, int index, double gain,
                                  const Complex *poles, const Complex *residues, char *,
                                  int) noexcept {
    if (cfg == nullptr)
        return;
    const int n = npoles > 0 ? npoles : 0;
    cfg->index = index;
    cfg->npoles = n;
    cfg->poles = ami::zeros<Complex>(n);
    cfg->residues = ami::zeros<Complex>(n);
    if (!ami::all_allocated(cfg->poles, cfg->residues)) {
        // A setting without sections: the caller sees npoles 0.
        std::free(cfg->poles);
        std::free(cfg->residues);
        cfg->poles = cfg->residues = nullptr;
        cfg->npoles = 0;
        return;
    }
    // The setting keeps its own copies, with the gain folded into the residues, so later steps
    // need no separate gain.
    for (int j = 0; j < n; ++j) {
        cfg->poles[j] = poles[j];
        cfg->residues[j] = improduct(residues[j], cmplx(gain, 0));
    }
}

AMI_EXPORT PeakingFilter SetupPeakingFilter(double sample_interval, int npoles, int nsettings,
                                            const Complex *const *poles,
                                            const Complex *const *residues, const double *gains,
                                            char *msg, int msg_len) noexcept {
    PeakingFilter filt{};
    const int settings = nsettings > 0 ? nsettings : 0;
    const int sections = npoles > 0 ? npoles : 0;
    filt.nsettings = settings;
    filt.ncoef = sections + 1;
    filt.configs = ami::zeros<FilterConfig>(settings);
    filt.num = ami::zeros<double *>(settings);
    filt.fbk = ami::zeros<double *>(settings);
    filt.peak_in = ami::zeros<double>(filt.ncoef);
    filt.peak_out = ami::zeros<double>(filt.ncoef);
    // Scratch polynomials shared by all settings; build_setting resets them at each call.
    Complex *A = ami::zeros<Complex>(filt.ncoef);
    Complex *B = ami::zeros<Complex>(filt.ncoef);
    Complex *C = ami::zeros<Complex>(filt.ncoef);
    bool ok =
        ami::all_allocated(filt.configs, filt.num, filt.fbk, filt.peak_in, filt.peak_out, A, B, C);
    // The loop stops at the first failure. DeletePeakingFilter still walks all the settings, so
    // entries not reached must hold null pointers.
    for (int s = 0; ok && s < settings; ++s) {
        FilterConfig &cfg = filt.configs[s];
        SetupFilterConfig(&cfg, sections, s, gains[s], poles[s], residues[s], msg, msg_len);
        filt.num[s] = ami::zeros<double>(filt.ncoef);
        filt.fbk[s] = ami::zeros<double>(sections);
        // SetupFilterConfig returns no status; null poles are its sign of failure.
        ok = cfg.poles != nullptr && ami::all_allocated(filt.num[s], filt.fbk[s]);
        if (ok)
            build_setting(cfg, sample_interval, filt.ncoef, A, B, C, filt.num[s], filt.fbk[s]);
    }
    std::free(A);
    std::free(B);
    std::free(C);
    if (!ok) {
        // Releases whatever was built. The empty record returned has nsettings 0, which makes
        // ApplyPeakingFilter pass samples through.
        DeletePeakingFilter(filt);
        return PeakingFilter{};
    }
    return filt;
}

// The record comes by value, but its history pointers are shared with the caller's copy, so state
// carries over from block to block, and also when the setting changes.
AMI_EXPORT void ApplyPeakingFilter(const double *in, int count, PeakingFilter filt, int setting,
                                   int reset, double *out) noexcept {
    if (filt.nsettings <= 0) {
        ami::pass_through(in, count, out);
        return;
    }
    AMI_ASSERT(filt.peak_in);
    AMI_ASSERT(filt.peak_out);
    // An index out of range selects setting 0: with 3 settings, both -1 and 3 do.
    const int s = setting >= 0 && setting < filt.nsettings ? setting : 0;
    const double *b = filt.num[s];
    const double *f = filt.fbk[s];
    double *x_hist = filt.peak_in;
    double *y_hist = filt.peak_out;
    const int N = filt.ncoef - 1;
    if (reset) {
        for (int k = 0; k <= N; ++k)
            x_hist[k] = y_hist[k] = 0.0;
    }
    ami::run_filter(in, count, N, b, f, x_hist, y_hist, out);
    // Clearing again afterwards keeps this block's tail out of the next call, even if that one
    // does not ask for a reset.
    if (reset) {
        for (int k = 0; k <= N; ++k)
            x_hist[k] = y_hist[k] = 0.0;
    }
}

// The caller's copy keeps its old pointers, so it must not be applied or deleted again.
AMI_EXPORT void DeletePeakingFilter(PeakingFilter filt) noexcept {
    for (int s = 0; s < filt.nsettings; ++s) {
        // The per-setting arrays go first, as they are reached through the outer ones. The null
        // checks let a partly allocated record be released.
        if (filt.configs != nullptr) {
            std::free(filt.configs[s].poles);
            std::free(filt.configs[s].residues);
        }
        if (filt.num != nullptr)
            std::free(filt.num[s]);
        if (filt.fbk != nullptr)
            std::free(filt.fbk[s]);
    }
    std::free(filt.configs);
    std::free(filt.peak_in);
    std::free(filt.peak_out);
    std::free(filt.num);
    std::free(filt.fbk);
}

} // extern "C"
