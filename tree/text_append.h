// Small text helpers shared by the tree unit's sources.
#ifndef AMI_TREE_TEXT_APPEND_H
#define AMI_TREE_TEXT_APPEND_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "../common/bounded_append.h"

namespace ami {

// Appends printf-formatted text to out. Outside text must enter through a
// "%s" conversion, never as the format.
__attribute__((format(printf, 2, 3))) inline void append_format(std::string &out,
                                                                const char *format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        return;
    if (static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
        return;
    }
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), static_cast<size_t>(needed));
}

// Returns a malloc'd copy of text, which the receiver releases with free().
char *heap_copy(const char *text, size_t length);

} // namespace ami

#endif
