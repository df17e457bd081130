/*
 * Turns jitter figures computed elsewhere, and a link's impairment settings, into JSON objects and
 * one line of console text. The functions keep no state and don't depend on each other's order;
 * they copy values and divide times in seconds by the unit interval to give them in UI. The JSON
 * form is built even from an invalid analysis and carries its valid flag, while the text form
 * returns a fixed message instead.
 */
#include "link/jitter/jitter_report.h"

#include <cstdio>

namespace ami_link {

namespace {

using nlohmann::json;

// The two arrays run in parallel: index i of both describes one bin.
json histogram_json(const Histogram &h) { return {{"tie_s", h.centre}, {"count", h.count}}; }

json spectrum_json(const Spectrum &s) {
    return {{"frequency_hz", s.frequency_hz}, {"amplitude_s", s.amplitude_s}};
}

} // namespace

json jitter_json(const JitterFigures &j) {
    // An analysis that never set ui_s leaves it 0, and 0/0 would put NaN into the JSON. Dividing
    // by 1 keeps the numbers finite, but the _ui fields then hold plain seconds, so readers must
    // look at valid first.
    const double ui = j.ui_s > 0 ? j.ui_s : 1;
    // Starting from an explicit array makes a run without periodic lines give [] rather than null.
    json lines = json::array();
    for (const SpectralLine &line : j.periodic)
        lines.push_back({{"frequency_hz", line.frequency_hz},
                         {"amplitude_s", line.amplitude_s},
                         {"amplitude_ui", line.amplitude_s / ui}});
    json out = {{"valid", j.valid},
                {"ui_s", j.ui_s},
                {"clock",
                 {{"ideal_period_s", j.period_s},
                  {"edges", j.clock_edges},
                  {"tie_rms_s", j.clock_tie_rms_s},
                  {"tie_rms_ui", j.clock_tie_rms_s / ui},
                  {"tie_pp_s", j.clock_tie_pp_s},
                  {"tie_pp_ui", j.clock_tie_pp_s / ui},
                  {"histogram", histogram_json(j.clock_histogram)},
                  {"spectrum", spectrum_json(j.clock_spectrum)}}},
                {"data",
                 {{"crossings", j.crossings},
                  {"crossings_left_out", j.crossings_left_out},
                  {"tj_rms_s", j.tj_rms_s},
                  {"tj_pp_s", j.tj_pp_s},
                  {"ddj_pp_s", j.ddj_pp_s},
                  {"ddj_pp_ui", j.ddj_pp_s / ui},
                  {"ddj_pattern_bits", j.ddj_pattern_bits},
                  {"periodic", lines},
                  {"random_rms_s", j.random_rms_s},
                  {"random_rms_ui", j.random_rms_s / ui},
                  {"dual_dirac",
                   {{"valid", j.dual_dirac.valid},
                    {"rj_rms_s", j.dual_dirac.rj_rms_s},
                    {"rj_rms_ui", j.dual_dirac.rj_rms_s / ui},
                    {"dj_dd_s", j.dual_dirac.dj_dd_s},
                    {"dj_dd_ui", j.dual_dirac.dj_dd_s / ui}}},
                  {"target_ber", j.target_ber},
                  {"tj_at_ber_s", j.tj_at_ber_s},
                  {"tj_at_ber_ui", j.tj_at_ber_s / ui},
                  {"histogram", histogram_json(j.data_histogram)},
                  {"spectrum", spectrum_json(j.data_spectrum)}}}};
    return out;
}

std::string jitter_line(const JitterFigures &j) {
    if (!j.valid)
        return "jitter: too few clock edges or crossings after Ignore_Bits to take apart";
    // No guard against zero here, unlike jitter_json: the early return above leaves only valid
    // figures, which must come with a positive ui_s.
    const double ui = j.ui_s;
    char text[512];
    std::string periodic = "none";
    // spectral_lines gives the largest line first, so element 0 is the one to show. An amplitude
    // of 1e-12 s at a UI of 4e-11 s and 1e8 Hz prints as "0.0250 UI at 100 MHz".
    if (!j.periodic.empty()) {
        char line[96];
        std::snprintf(line, sizeof line, "%.4f UI at %.4g MHz", j.periodic[0].amplitude_s / ui,
                      j.periodic[0].frequency_hz / 1e6);
        periodic = line;
    }
    char tails[160];
    // Without a valid fit, Rj, DJ(dd) and the total at the BER mean nothing, so the measured
    // peak-to-peak value stands in, with the crossing count as the reason.
    if (j.dual_dirac.valid)
        std::snprintf(tails, sizeof tails, "TJ at BER %.0e %.4f UI, Rj %.4f UI rms, DJ(dd) %.4f UI",
                      j.target_ber, j.tj_at_ber_s / ui, j.dual_dirac.rj_rms_s / ui,
                      j.dual_dirac.dj_dd_s / ui);
    else
        std::snprintf(tails, sizeof tails,
                      "%ld crossings, too few for the dual-Dirac fit (3000), TJ %.4f UI pp",
                      j.crossings, j.tj_pp_s / ui);
    std::snprintf(text, sizeof text, "jitter: %s, DDJ %.4f UI pp, PJ %s; clock TIE %.4f UI rms",
                  tails, j.ddj_pp_s / ui, periodic.c_str(), j.clock_tie_rms_s / ui);
    return text;
}

// The jitter terms are the configured inputs, while the gain and the noise at the decision point
// come from the result, so both must belong to the same run.
json statistical_impairments_json(const LinkConfig &config, const LinkResult &result) {
    return {{"rj_rms_ui", config.jitter.rj_rms_ui},
            {"sj_amplitude_ui", config.jitter.sj_amplitude_ui},
            {"dcd_ui", config.jitter.dcd_ui},
            {"rx_noise_v", config.rx_noise_v},
            {"noise_gain", result.noise_gain},
            {"noise_at_decision_v", result.noise_at_decision_v}};
}

json impairments_settings_json(const LinkConfig &config) {
    return {{"tx_rj_ui", config.jitter.rj_rms_ui},
            {"tx_sj_ui", config.jitter.sj_amplitude_ui},
            {"tx_sj_freq_hz", config.jitter.sj_frequency},
            {"tx_dcd_ui", config.jitter.dcd_ui},
            {"rx_noise_v", config.rx_noise_v},
            {"seed", config.jitter.seed}};
}

} // namespace ami_link
