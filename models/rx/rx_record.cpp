// The receiver's record: its blocks from the constant tables, and its release.
#include "rx_record.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../../toolkit/block_helpers.h"
#include "rx_tables.h"

namespace pyx_rx {

namespace {

// The peaking filter from the set that "cs" selects: each setting's poles and
// residues copied into arrays of their own, sixteen gains of 1.0.
PeakingFilter build_filter(double cs, double sample_interval, ami::MessageScratch &scratch,
                           char **message) {
    const FilterSet set = filter_set_for(cs);
    // These vectors back the pointer arrays below and must live until the set-up call has
    // returned; the inner ones are not resized after data() is taken, so the pointers hold.
    std::vector<std::vector<Complex>> poles(kSettings), residues(kSettings);
    const Complex *pole_sets[kSettings];
    const Complex *residue_sets[kSettings];
    double gains[kSettings];
    for (int s = 0; s < kSettings; ++s) {
        const auto k = static_cast<size_t>(s);
        const Complex *pole = set.poles + s * set.terms, *residue = set.residues + s * set.terms;
        poles[k].assign(pole, pole + set.terms);
        residues[k].assign(residue, residue + set.terms);
        pole_sets[s] = poles[k].data();
        residue_sets[s] = residues[k].data();
        gains[s] = 1.0;
    }
    const PeakingFilter filter =
        SetupPeakingFilter(sample_interval, set.terms, kSettings, pole_sets, residue_sets, gains,
                           scratch.text, ami::kMessageSize);
    scratch.flush(message);
    return filter;
}

bool is_zero(Complex c) { return c.re == 0.0 && c.im == 0.0; }

// Every setting's sections from the filter's own copies of the poles and the
// gain-scaled residues, with the operations its set-up uses; as there, the
// x86-64 builds end a setting's list at its first zero residue (the rest
// stay zero, contributing nothing).
std::unique_ptr<SectionForm> build_sections(const PeakingFilter &f, double T) {
    auto form = std::make_unique<SectionForm>();
    form->settings = f.nsettings;
    form->terms = f.ncoef - 1;
    const size_t size = static_cast<size_t>(form->settings) * static_cast<size_t>(form->terms);
    form->P.assign(size, cmplx(0, 0));
    form->u0.assign(size, cmplx(0, 0));
    form->u1.assign(size, cmplx(0, 0));
    form->re.assign(size, 0.0);
    form->im.assign(size, 0.0);
    for (int s = 0; s < form->settings; ++s) {
        const FilterConfig &cfg = f.configs[s];
        for (int j = 0; j < cfg.npoles && j < form->terms; ++j) {
            const Complex p = cfg.poles[j], r = cfg.residues[j];
            if (AMI_LP64 && is_zero(r))
                break;
            // F is -pT, so Q = exp(pT/2) and P = exp(pT), the decay over half a step and over a
            // whole one. For p = -1e10 and T = 1e-11, Q = 0.951, P = 0.905, u0 = 0.0488 r and u1 =
            // 0.0464 r. Their sum is r (1 - P), so a constant input of 1 settles at r.
            const Complex F = improduct(p, cmplx(-T, 0));
            const Complex Q = imexp(imdiv(F, cmplx(-2, 0)));
            const Complex P = imexp(imdiv(F, cmplx(-1, 0)));
            const size_t at = static_cast<size_t>(s * form->terms + j);
            form->P[at] = P;
            form->u0[at] = improduct(r, imsub(cmplx(1, 0), Q));
            form->u1[at] = improduct(r, imsub(Q, P));
        }
    }
    return form;
}

// Whether every root of 1 - f_1 z^-1 - ... - f_N z^-N lies inside the circle
// of radius rho: the Schur-Cohn step-down on the polynomial with its roots
// scaled by 1 / rho, each reflection coefficient below 1 in magnitude. In
// extended precision, as the roots crowd close to the circle.
bool roots_within(const double *fbk, int N, long double rho) {
    // a holds the scaled polynomial, a[k] = -f_k / rho^k. With a single coefficient 0.9 and rho
    // 0.95, a[1] is -0.947 and the test passes; with rho 0.9 it is -1 and fails, since the circle
    // itself does not count as inside.
    std::vector<long double> a(static_cast<size_t>(N) + 1), b(a.size());
    a[0] = 1;
    long double scale = 1;
    for (int k = 1; k <= N; ++k) {
        scale /= rho;
        a[static_cast<size_t>(k)] = -static_cast<long double>(fbk[k - 1]) * scale;
    }
    for (int m = N; m >= 1; --m) {
        const long double k = a[static_cast<size_t>(m)];
        // Negated so that a NaN fails too; passing also keeps d above zero for the division.
        if (!(std::fabs(k) < 1))
            return false;
        const long double d = 1 - k * k;
        // Each step lowers the degree by one and reads a from both ends, so the results go to b
        // first. Entry 0 stays 1, as (1 - k * k) / d is 1.
        for (int i = 0; i < m; ++i)
            b[static_cast<size_t>(i)] =
                (a[static_cast<size_t>(i)] - k * a[static_cast<size_t>(m - i)]) / d;
        for (int i = 0; i < m; ++i)
            a[static_cast<size_t>(i)] = b[static_cast<size_t>(i)];
    }
    return true;
}

void add_setting(std::string &list, int s) {
    list += list.empty() ? "" : ", ";
    list += std::to_string(s);
}

// Checks every setting's expanded recursion; where one fails, the filter
// runs as the sum of its sections and AMI_Init says so.
void check_filter(RxModel *rx, double cs, double T, ami::MessageScratch &scratch) {
    // Owned here until a setting fails; if none does, the form is discarded, the record's sections
    // pointer stays null and apply_filter uses the expanded recursion.
    std::unique_ptr<SectionForm> form = build_sections(rx->ctle, T);
    std::string failed;
    double worst = 0;
    bool unstable = false;
    for (int s = 0; s < form->settings; ++s) {
        const SettingCheck c = check_setting(rx->ctle, *form, s, T);
        if (c.ok())
            continue;
        add_setting(failed, s);
        unstable = unstable || !c.stable;
        worst = !(c.error <= worst) ? c.error : worst;
    }
    if (failed.empty())
        return;
    // These modes make run advance the state of each setting, not just the selected one;
    // rx->vga_mode therefore has to be set before check_filter is called.
    form->every_setting = rx->vga_mode == Auto || rx->vga_mode == Adapt;
    // One line below the message buffer's size, even with all 16 settings.
    scratch.warn(&rx->message,
                 "Peaking filter (cs %g F, %d terms) not %s at sample interval %g s in "
                 "settings %s (worst %.2g of the peak, limit %g): it runs as the sum of its "
                 "sections.\n\n",
                 cs, form->terms, unstable ? "stable" : "accurate", T, failed.c_str(), worst,
                 kFilterTolerance);
    instance_of(*rx).sections = form.release();
}

Table curve(const double (&upper)[kHalf]) {
    constexpr std::array<double, kCurvePoints> x = odd_curve(kCurveX);
    const std::array<double, kCurvePoints> y = odd_curve(upper);
    return SetTable(kCurvePoints, x.data(), y.data());
}

// With N at 0 build_blocks sets up no peaking filter, so its setting count is not tested then.
bool blocks_allocated(const RxModel *rx, int N) {
    return ami::all_allocated(rx->preamp1.rsel, rx->preamp2.rsel, rx->dfe.taps, rx->cdr.history,
                              rx->pre_table.x, rx->post_table.x, rx->dly_tap1.pos, rx->dly_taps.pos,
                              rx->risefall1.xh, rx->risefall2.xh, rx->codes, rx->pd_toggle,
                              rx->adapt_div, rx->cdr_div, rx->phase_pipe, rx->err_hi, rx->err_lo) &&
           (N == 0 || rx->ctle.nsettings == kSettings);
}

} // namespace

// The state lives in local vectors, so a call leaves the state used by run alone. Input before the
// first sample counts as zero, and in may be the same array as out, since in[t] is read before
// out[t] is written.
void SectionForm::from_rest(const double *in, long n, int s, double *out) const {
    const size_t base = static_cast<size_t>(s) * static_cast<size_t>(terms);
    std::vector<double> r(static_cast<size_t>(terms), 0.0), i(r.size(), 0.0);
    double prev = 0;
    for (long t = 0; t < n; ++t) {
        const double x = in[t];
        double y = 0;
        for (size_t j = 0; j < r.size(); ++j) {
            const Complex p = P[base + j], a = u0[base + j], b = u1[base + j];
            // One complex step, state = P * state + u0 * x + u1 * prev, of which only the real
            // part is summed. With the numbers from build_sections and r = 1, an input of 1, 1
            // gives 0.0488 and then 0.905 * 0.0488 + 0.0488 + 0.0464 = 0.139. Both parts are
            // computed before either is stored because each needs both old values.
            const double nr = (p.re * r[j] - p.im * i[j]) + (a.re * x + b.re * prev);
            const double ni = (p.re * i[j] + p.im * r[j]) + (a.im * x + b.im * prev);
            r[j] = nr;
            i[j] = ni;
            y += nr;
        }
        prev = x;
        out[t] = y;
    }
}

// Works in place and carries re, im and prev_in over to the next call, so a waveform cut into
// blocks comes out as if filtered whole, as long as the blocks arrive in order.
void SectionForm::run(double *w, long n, int s) {
    const size_t per = static_cast<size_t>(terms);
    for (long t = 0; t < n; ++t) {
        const double x = w[t];
        double y = 0;
        for (int q = 0; q < settings; ++q) {
            // Without every_setting the other settings' state stands still, so s must then keep
            // its value from call to call. With it, a change of s finds that setting's state up to
            // date.
            if (!every_setting && q != s)
                continue;
            const size_t base = static_cast<size_t>(q) * per;
            double sum = 0;
            for (size_t j = base; j < base + per; ++j) {
                const Complex p = P[j], a = u0[j], b = u1[j];
                const double nr = (p.re * re[j] - p.im * im[j]) + (a.re * x + b.re * prev_in);
                const double ni = (p.re * im[j] + p.im * re[j]) + (a.im * x + b.im * prev_in);
                re[j] = nr;
                im[j] = ni;
                sum += nr;
            }
            if (q == s)
                y = sum;
        }
        prev_in = x;
        w[t] = y;
    }
}

// calloc runs no constructors, so a new record starts with null pointers and zero counts, which
// release relies on for blocks that were not built. release passes the model's address to
// std::free, so model must stay at the start of Instance.
RxModel *new_record() {
    Instance *instance = static_cast<Instance *>(std::calloc(1, sizeof(Instance)));
    return instance != nullptr ? &instance->model : nullptr;
}

SectionForm *section_form(const RxModel &rx) { return instance_of(rx).sections; }

SettingCheck check_setting(const PeakingFilter &f, const SectionForm &form, int s, double T) {
    SettingCheck c;
    const size_t base = static_cast<size_t>(s) * static_cast<size_t>(form.terms);
    // The margin: half way from the slowest section's pole to the circle.
    double slowest = 0;
    for (size_t j = base; j < base + static_cast<size_t>(form.terms); ++j)
        slowest = std::fmax(slowest, std::hypot(form.P[j].re, form.P[j].im));
    // If the slowest pole has magnitude 0.98, rho is 0.99: a root of the expanded recursion may
    // stray half the distance to the circle before the setting counts as unstable.
    c.stable = roots_within(f.fbk[s], form.terms, 1 - (1 - static_cast<long double>(slowest)) / 2);
    // Long enough for the slowest section to fall below 1e-9 of its start.
    const double decay = slowest > 0 && slowest < 1 ? std::log(1e-9) / std::log(slowest) : 0;
    // For a slowest pole of 0.99 the decay takes 2061.9 samples, so n is 2062 if kCheckLength
    // allows it; for 0.9 it takes 197 and the floor of 1024 applies.
    const long n = decay < static_cast<double>(kCheckLength)
                       ? std::max(1024L, static_cast<long>(decay) + 1)
                       : kCheckLength;
    std::vector<double> impulse(static_cast<size_t>(n), 0.0), direct(impulse.size()),
        sum(impulse.size());
    impulse[0] = 1 / T;
    ApplyPeakingFilter(impulse.data(), static_cast<int>(n), f, s, 1, direct.data());
    form.from_rest(impulse.data(), n, s, sum.data());
    double peak = 0, diff = 0;
    for (size_t k = 0; k < sum.size(); ++k) {
        peak = std::fmax(peak, std::fabs(sum[k]));
        const double d = std::fabs(direct[k] - sum[k]);
        diff = !(d <= diff) ? d : diff; // NaN wins
    }
    // A response that is zero throughout has no peak to divide by, so the plain difference is
    // returned.
    c.error = peak > 0 ? diff / peak : diff;
    return c;
}

void apply_filter(const RxModel &rx, const double *in, int n, int s, double *out) {
    const SectionForm *form = section_form(rx);
    if (form == nullptr) {
        ApplyPeakingFilter(in, n, rx.ctle, s, 1, out);
        return;
    }
    // A setting out of range falls back to 0, because from_rest indexes the section arrays with it
    // unchecked.
    form->from_rest(in, n, s >= 0 && s < form->settings ? s : 0, out);
}

bool build_blocks(RxModel *rx, const Parameters &p, int N, double sample_interval, double bit_time,
                  ami::MessageScratch &scratch) {
    const double T = sample_interval;
    rx->preamp1 =
        SetStage(kPreamp1.gm_slope, kPreamp1.gm0, kPreamp1Resistances, kSettings, kPreamp1Cap,
                 kPreamp1.rload, kPreamp1.cload, kPreamp1.rfeed, p.offset, T);
    rx->preamp2 = SetStage(kPreamp2.gm_slope, kPreamp2.gm0, &kPreamp2Resistance, 1, p.cs,
                           kPreamp2.rload, kPreamp2.cload, kPreamp2.rfeed, p.offset, T);
    if (N > 0)
        rx->ctle = build_filter(p.cs, T, scratch, &rx->message);

    // The validated keywords give these set-ups nothing to report.
    char unused[ami::kMessageBuffer] = {};
    const double m = p.mju;
    // Taps 1 to 4 change sign between parameter and filter: with Mju 0.002, code 3 in leaf "1"
    // becomes a tap of -0.006 V, while codes 0 and 5 keep their sign.
    const double taps[kCodes] = {p.code[0] * m,  -p.code[1] * m, -p.code[2] * m,
                                 -p.code[3] * m, -p.code[4] * m, p.code[5] * m};
    // Codes are steps of Mju: the tap range and the quantisation step in
    // codes, and the adaptation rate.
    const double min_tap = kDfeCodeMin * m, max_tap = kDfeCodeMax * m, tap_step = m;
    const double adaptation_rate = kStep * m;
    rx->dfe = SetupDFE(kCodes, taps, N, min_tap, max_tap, tap_step, p.coeff_mode, adaptation_rate,
                       unused, ami::kMessageSize);
    rx->cdr = SetupCDR(p.cdr_mode, kPhaseStep, kPhaseDecisionEvery, p.ref, kDecisionHistory, N,
                       kHysteresis, kNoErrorTime, unused, ami::kMessageSize);
    rx->risefall1 = SetRiseFall(T, kRiseFallFraction * bit_time);
    rx->risefall2 = SetRiseFall(T, kRiseFallFraction * bit_time);
    rx->pre_table = curve(kPreCurve);
    rx->post_table = curve(kPostCurve);
    rx->dly_tap1 = SetupDelay(kTap1Delay, T);
    rx->dly_taps = SetupDelay(kTapsDelay, T);
    rx->vga_mode = GetControlMode(p.vga_mode, unused, ami::kMessageSize);

    rx->sample_interval = T;
    rx->preamp_offset = p.offset;
    rx->vref = p.vref;
    rx->offset_cancel = p.offset_cancel;
    rx->mju = p.mju;
    rx->pd_toggle = ami::cell(0);
    rx->adapt_div = ami::cell(0);
    rx->cdr_div = ami::cell(0);
    rx->phase_pipe = ami::zeros<int>(4);
    rx->err_hi = ami::cell(0.0);
    rx->err_lo = ami::cell(0.0);
    rx->codes = ami::zeros<int>(6);
    instance_of(*rx).clock_carry.bit_time = bit_time;
    // The null test is needed here because blocks_allocated runs only afterwards. The signs match
    // the taps given to SetupDFE.
    if (rx->codes != nullptr) {
        rx->codes[0] = p.code[0];
        for (int k = 1; k <= 4; ++k)
            rx->codes[k] = -p.code[k];
        rx->codes[5] = p.code[5];
    }
    // check_filter reads the peaking filter's arrays, so it may run only after the allocations are
    // known to have succeeded.
    const bool built = blocks_allocated(rx, N);
    if (built && N > 0)
        check_filter(rx, p.cs, T, scratch);
    return built;
}

void release(RxModel *rx) {
    if (rx == nullptr)
        return;
    DeletePreampStage(rx->preamp1);
    DeletePreampStage(rx->preamp2);
    DeletePeakingFilter(rx->ctle);
    DeleteDFE(rx->dfe);
    DeleteCDR(rx->cdr);
    DeleteTable(rx->pre_table);
    DeleteTable(rx->post_table);
    DeleteDelay(rx->dly_tap1);
    DeleteDelay(rx->dly_taps);
    DeleteRiseFall(rx->risefall1);
    DeleteRiseFall(rx->risefall2);
    std::free(rx->codes);
    std::free(rx->pd_toggle);
    std::free(rx->adapt_div);
    std::free(rx->cdr_div);
    std::free(rx->phase_pipe);
    std::free(rx->err_hi);
    std::free(rx->err_lo);
    free_trees(rx);
    std::free(rx->params_out_text);
    std::free(rx->message);
    // Made with new rather than calloc, hence delete, and done before the record that holds its
    // pointer is freed.
    delete section_form(*rx);
    std::free(rx);
}

} // namespace pyx_rx
