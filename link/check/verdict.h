// One item of a check and its verdict: it passes; it differs, with the
// figure that says by how much; it fails, with what happened; or it does not
// apply to this model, with why.
#ifndef AMI_LINK_CHECK_VERDICT_H
#define AMI_LINK_CHECK_VERDICT_H

#include <string>

#include <nlohmann/json.hpp>

namespace ami_check {

inline constexpr char kPasses[] = "passes";
inline constexpr char kDiffers[] = "differs";
inline constexpr char kFails[] = "fails";
inline constexpr char kNotApplicable[] = "not applicable";

// {"item", "verdict", "figure", "detail"}; checks add their own numbers and
// plot data beside these.
inline nlohmann::json verdict(const std::string &item, const std::string &status,
                              const std::string &figure, const std::string &detail) {
    return {{"item", item}, {"verdict", status}, {"figure", figure}, {"detail", detail}};
}

// The worse of two verdicts: fails over differs over passes; a verdict
// that applies over one that does not.
inline std::string worse(const std::string &a, const std::string &b) {
    auto rank = [](const std::string &v) {
        return v == kFails ? 3 : v == kDiffers ? 2 : v == kPasses ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

} // namespace ami_check

#endif
