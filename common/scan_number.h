// Number scanning with the C library's scanf conversions, bounded to the
// characters a number can span.
#ifndef AMI_SCAN_NUMBER_H
#define AMI_SCAN_NUMBER_H

#include <cstdio>
#include <string>

namespace ami {

// Gives what sscanf(text, format, out) gives for one numeric conversion
// ("%lf", "%li", "%i", "%hi"): 1 on success, 0 on a matching failure, EOF when
// only white space (as scanf sees it, VT and FF included) is left. sscanf
// itself measures the whole remaining string on every call, which would make
// reading a long parameter string quadratic; a number never spans white
// space, a quote, a comma or a parenthesis, so only that run is copied.
inline int scan_number(const char *text, const char *format, void *out) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '\0')
        return EOF;
    const char *end = p;
    while (*end != '\0' && *end != ' ' && !(*end >= '\t' && *end <= '\r') && *end != '"' &&
           *end != ',' && *end != '(' && *end != ')')
        ++end;
    if (end == p)
        return 0;
    const std::string run(p, end);
    return std::sscanf(run.c_str(), format, out);
}

} // namespace ami

#endif
