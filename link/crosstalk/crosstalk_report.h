// What a run with crosstalk tells: each aggressor's channel, pattern and
// peak distortion, on the console and in report.json.
#ifndef AMI_LINK_CROSSTALK_REPORT_H
#define AMI_LINK_CROSSTALK_REPORT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/channel/channel.h"
#include "link/link_simulation.h"

namespace ami_link {

// One line per aggressor, without a newline; none without crosstalk.
std::vector<std::string> crosstalk_lines(const LinkConfig &config, const Channel &channel,
                                         const LinkResult &result);

// report.json's "crosstalk": the aggressors, their patterns, their peak
// distortion at the data instant and their pulse responses.
nlohmann::json crosstalk_json(const LinkConfig &config, const Channel &channel,
                              const LinkResult &result);

} // namespace ami_link

#endif
