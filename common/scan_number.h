// Number scanning with the C library's scanf conversions, bounded to the
// characters a number can span.
#ifndef AMI_SCAN_NUMBER_H
#define AMI_SCAN_NUMBER_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ami {

// Gives what sscanf(text, format, out) gives for one numeric conversion
// ("%lf", "%li", "%i", "%hi"): 1 on success, 0 on a matching failure, EOF when
// only white space (as scanf sees it, VT and FF included) is left. sscanf
// itself measures the whole remaining string on every call, which would make
// reading a long parameter string quadratic; a number never spans white
// space, a quote, a comma or a parenthesis, so only that run is copied.
// The run of characters a number can span, from the first one that is not
// white space; empty when there is none.
inline std::string number_run(const char *text, bool *at_end) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    *at_end = *p == '\0';
    const char *end = p;
    while (*end != '\0' && *end != ' ' && !(*end >= '\t' && *end <= '\r') && *end != '"' &&
           *end != ',' && *end != '(' && *end != ')')
        ++end;
    return std::string(p, end);
}

inline int scan_number(const char *text, const char *format, void *out) {
    bool at_end = false;
    const std::string run = number_run(text, &at_end);
    if (at_end)
        return EOF;
    if (run.empty())
        return 0;
    return std::sscanf(run.c_str(), format, out);
}

// Whether the integer that an "%i"-style conversion reads from text lies in
// [lo, hi]. scanf's own conversions truncate or saturate a number that does
// not fit, and differently on each architecture; this reads the same digits
// in full (base as "%i": 0x for hex, a leading 0 for octal).
inline bool integer_fits(const char *text, long long lo, long long hi) {
    bool at_end = false;
    const std::string run = number_run(text, &at_end);
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(run.c_str(), &end, 0);
    return errno != ERANGE && v >= lo && v <= hi;
}

} // namespace ami

#endif
