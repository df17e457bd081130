// The jitter analysis and the impairments as report.json and the console
// give them.
#ifndef AMI_LINK_JITTER_JITTER_REPORT_H
#define AMI_LINK_JITTER_JITTER_REPORT_H

#include <string>

#include <nlohmann/json.hpp>

#include "link/jitter/jitter_analysis.h"
#include "link/link_simulation.h"

namespace ami_link {

// report.json's "jitter": every figure in seconds and in UI, the
// histograms and spectra.
nlohmann::json jitter_json(const JitterFigures &jitter);

// The console's one line: TJ at the BER, Rj, DJ(dd), DDJ, the largest
// periodic line and the recovered clock's TIE.
std::string jitter_line(const JitterFigures &jitter);

// What the statistical flow took of the impairments: the jitter it mixed
// and the noise at the decision point with the gain that took it there.
nlohmann::json statistical_impairments_json(const LinkConfig &config, const LinkResult &result);

// The impairments as set (the transmitter's jitter, the receiver's noise,
// the seed).
nlohmann::json impairments_settings_json(const LinkConfig &config);

} // namespace ami_link

#endif
