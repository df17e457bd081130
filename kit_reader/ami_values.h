// Kit reader: how a kit's values are read: numbers written in full, types,
// ranges.
#ifndef AMI_KIT_AMI_VALUES_H
#define AMI_KIT_AMI_VALUES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit_reader/ami_declarations.h"

namespace ami_kit {

inline bool one_of(const std::string &s, const std::vector<std::string> &set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// A finite number written in full (strtod accepts the whole text, up to its
// last byte: a NUL inside ends no number early).
inline bool is_number(const std::string &s, double *value = nullptr) {
    if (s.empty())
        return false;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    if (value != nullptr)
        *value = v;
    return true;
}

inline bool is_integer(const std::string &s) {
    double v = 0;
    return is_number(s, &v) && v == std::floor(v) && s.find_first_of(".eE") == std::string::npos;
}

inline bool numeric_type(const std::string &type) {
    return type == "Integer" || type == "Float" || type == "UI" || type == "Tap";
}

inline bool fits_type(const std::string &v, const std::string &type) {
    if (type == "Integer")
        return is_integer(v);
    if (type == "Boolean")
        return v == "True" || v == "False";
    if (numeric_type(type))
        return is_number(v);
    return true; // String
}

// "a/b/c" for a parameter's path.
inline std::string where(const std::vector<std::string> &path) {
    std::string s;
    for (const std::string &p : path)
        s += (s.empty() ? "" : "/") + p;
    return s;
}

// The parameters a host passes in AMI_parameters_in.
inline bool is_input(const DeclaredParameter &p) { return p.usage == "In" || p.usage == "InOut"; }

// Range, Increment and Steps give typ, min and max.
inline bool is_ranged(const DeclaredParameter &p) {
    return (p.format == "Range" || p.format == "Increment" || p.format == "Steps") &&
           p.format_values.size() >= 3;
}

} // namespace ami_kit

#endif
