// Whole-number options.
#include "link/option_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ami_link {

namespace {

// At most this much of a refused value is shown.
constexpr size_t kShownValue = 40;

std::string shown(const std::string &text) {
    std::string out;
    for (const char c : text.substr(0, kShownValue))
        out +=
            static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f ? c : '?';
    return text.size() > kShownValue ? out + "..." : out;
}

} // namespace

CLI::Validator whole_number(long double lo, long double hi, const std::string &allows) {
    return CLI::Validator(
        [lo, hi, allows](std::string &text) {
            // A long double holds every whole number up to 2^64 exactly.
            char *end = nullptr;
            const long double v = std::strtold(text.c_str(), &end);
            // strtold stops at the first character it cannot use, so "12x" leaves `end` on the "x"
            // and is refused.
            const bool number = !text.empty() && end != text.c_str() && *end == '\0';
            // Infinity equals its own floor, so only the isfinite test catches "inf" whatever the
            // bounds.
            if (!number || !std::isfinite(v) || v != std::floor(v) || v < lo || v > hi)
                return "takes " + allows + ", not " + shown(text);
            // Plain digits stay as typed; "1e6" becomes "1000000" in place, for the option's
            // integer conversion that follows.
            if (text.find_first_not_of("0123456789") != std::string::npos) {
                char digits[32];
                std::snprintf(digits, sizeof digits, "%.0Lf", v);
                text = digits;
            }
            // An empty string tells CLI11 the value passed.
            return std::string();
        },
        "");
}

int command_line_error(const CLI::App &app, const CLI::ParseError &error) {
    if (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError *>(&error) != nullptr) {
        std::fprintf(stderr, "ami_link: %s\n", error.what());
        return error.get_exit_code();
    }
    // CLI11 throws for help and version requests too; exit() prints their text and returns 0.
    return app.exit(error);
}

} // namespace ami_link
