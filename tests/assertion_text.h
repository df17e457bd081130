// The text a failed contract check prints, as a death-test pattern.
#ifndef AMI_TESTS_ASSERTION_TEXT_H
#define AMI_TESTS_ASSERTION_TEXT_H

#include <string>

// The unit name as the build carries it: "_64" in the x86-64 builds.
inline std::string unit_name(const std::string &unit) {
    return sizeof(void *) == 8 ? unit + "_64" : unit;
}

// Matches "<unit>: <function>: Assertion `<condition>' failed." literally.
inline std::string assertion_pattern(const std::string &unit, const std::string &function,
                                     const std::string &condition) {
    const std::string text =
        unit_name(unit) + ": " + function + ": Assertion `" + condition + "' failed.";
    std::string pattern;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

#endif
