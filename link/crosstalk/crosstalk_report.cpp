// The aggressors of a run, in words and in JSON.
#include "link/crosstalk/crosstalk_report.h"

#include <cstdio>

#include "link/number_text.h"

namespace ami_link {

// Pairs each aggressor's channel description with its configured pattern by index and renders the
// pairs as console text or JSON. Both functions stop at the shorter of the two lists, and take
// measured results only where the result vectors reach that index.
std::vector<std::string> crosstalk_lines(const LinkConfig &config, const Channel &channel,
                                         const LinkResult &result) {
    std::vector<std::string> lines;
    for (size_t k = 0; k < channel.aggressors.size() && k < config.aggressors.size(); ++k) {
        const AggressorPattern &p = config.aggressors[k];
        // Stays empty when no peak exists for this index, so it can be appended unconditionally; a
        // peak of 0.0123 V gives ", peak distortion 12.3 mV".
        char peak[64] = "";
        if (k < result.crosstalk_peak_v.size())
            std::snprintf(peak, sizeof peak, ", peak distortion %.1f mV",
                          1e3 * result.crosstalk_peak_v[k]);
        lines.push_back("aggressor " + std::to_string(k + 1) + ": " +
                        channel.aggressors[k].description + ", PRBS" + std::to_string(p.prbs) +
                        " from bit " + std::to_string(p.start_bit) + ", amplitude " +
                        number_text(p.amplitude) + peak);
    }
    return lines;
}

nlohmann::json crosstalk_json(const LinkConfig &config, const Channel &channel,
                              const LinkResult &result) {
    // Created explicitly as an array so that a run without aggressors yields [] rather than null.
    nlohmann::json aggressors = nlohmann::json::array();
    for (size_t k = 0; k < channel.aggressors.size() && k < config.aggressors.size(); ++k) {
        const AggressorPattern &p = config.aggressors[k];
        nlohmann::json a = {{"channel", channel.aggressors[k].description},
                            {"prbs", p.prbs},
                            {"start_bit", p.start_bit},
                            {"amplitude", p.amplitude}};
        // Without a result the key is left out, not written as null; unlike the console text, the
        // value stays in volts, unrounded.
        if (k < result.crosstalk_peak_v.size())
            a["peak_distortion_v"] = result.crosstalk_peak_v[k];
        if (k < result.pulse_crosstalk.size())
            a["pulse_channel_tx_rx"] = result.pulse_crosstalk[k];
        aggressors.push_back(a);
    }
    return {{"aggressors", aggressors}};
}

} // namespace ami_link
