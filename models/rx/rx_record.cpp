// The receiver's record: its blocks from the constant tables, and its release.
#include "rx_record.h"

#include <cstdlib>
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

Table curve(const double (&upper)[kHalf]) {
    constexpr std::array<double, kCurvePoints> x = odd_curve(kCurveX);
    const std::array<double, kCurvePoints> y = odd_curve(upper);
    return SetTable(kCurvePoints, x.data(), y.data());
}

bool blocks_allocated(const RxModel *rx, int N) {
    return ami::all_allocated(rx->preamp1.rsel, rx->preamp2.rsel, rx->dfe.taps, rx->cdr.history,
                              rx->pre_table.x, rx->post_table.x, rx->dly_tap1.pos, rx->dly_taps.pos,
                              rx->risefall1.xh, rx->risefall2.xh, rx->codes, rx->pd_toggle,
                              rx->adapt_div, rx->cdr_div, rx->phase_pipe, rx->err_hi, rx->err_lo,
                              rx->clock_carry) &&
           (N == 0 || rx->ctle.nsettings == kSettings);
}

} // namespace

bool build_blocks(RxModel *rx, const Parameters &p, int N, double sample_interval, double bit_time,
                  ami::MessageScratch &scratch) {
    const double T = sample_interval;
    rx->preamp1 = SetStage(kPreamp1.gm_slope, kPreamp1.gm0, kPreamp1Resistances, 16, kPreamp1Cap,
                           kPreamp1.rload, kPreamp1.cload, kPreamp1.rfeed, p.offset, T);
    rx->preamp2 = SetStage(kPreamp2.gm_slope, kPreamp2.gm0, &kPreamp2Resistance, 1, p.cs,
                           kPreamp2.rload, kPreamp2.cload, kPreamp2.rfeed, p.offset, T);
    if (N > 0)
        rx->ctle = build_filter(p.cs, T, scratch, &rx->message);

    // The validated keywords give these set-ups nothing to report.
    char unused[ami::kMessageBuffer] = {};
    const double m = p.mju;
    const double taps[6] = {p.code[0] * m,  -p.code[1] * m, -p.code[2] * m,
                            -p.code[3] * m, -p.code[4] * m, p.code[5] * m};
    rx->dfe = SetupDFE(6, taps, N, -32 * m, 31 * m, m, p.coeff_mode, 0.125 * m, unused,
                       ami::kMessageSize);
    rx->cdr = SetupCDR(p.cdr_mode, 1.0 / 256, 10, p.ref, 5, N, 0.02, -1, unused, ami::kMessageSize);
    rx->risefall1 = SetRiseFall(T, 0.07 * bit_time);
    rx->risefall2 = SetRiseFall(T, 0.07 * bit_time);
    rx->pre_table = curve(kPreCurve);
    rx->post_table = curve(kPostCurve);
    rx->dly_tap1 = SetupDelay(5e-11, T);
    rx->dly_taps = SetupDelay(4e-11, T);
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
    rx->clock_carry = static_cast<RxClockCarry *>(std::calloc(1, sizeof(RxClockCarry)));
    if (rx->clock_carry != nullptr)
        rx->clock_carry->bit_time = bit_time;
    if (rx->codes != nullptr) {
        rx->codes[0] = p.code[0];
        for (int k = 1; k <= 4; ++k)
            rx->codes[k] = -p.code[k];
        rx->codes[5] = p.code[5];
    }
    return blocks_allocated(rx, N);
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
    std::free(rx->clock_carry);
    free_trees(rx);
    std::free(rx->params_out_text);
    std::free(rx->message);
    std::free(rx);
}

} // namespace pyx_rx
