// Numbers in messages as a person writes them: 3, 300, 0.25, 3e-13, 1e6;
// never "3.000000".
#ifndef AMI_LINK_NUMBER_TEXT_H
#define AMI_LINK_NUMBER_TEXT_H

#include <cstdio>
#include <string>

namespace ami_link {

// Up to six significant digits, an exponent without "+" or leading zeros.
inline std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    std::string out = text;
    const size_t e = out.find('e');
    if (e == std::string::npos)
        return out;
    std::string exponent = out.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
        exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0')
        exponent.erase(0, 1);
    return out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

} // namespace ami_link

#endif
