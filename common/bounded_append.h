// The bounded scratch-buffer append that every message writer follows.
#ifndef AMI_BOUNDED_APPEND_H
#define AMI_BOUNDED_APPEND_H

#include <cstring>

namespace ami {

// Appends the parts to a bounded scratch buffer only when the buffer's text
// and all parts together stay below size; otherwise leaves it unchanged.
// Lengths are measured with a bound, so a part may be a very long rest of a
// parameter string without costing its whole length.
inline void append_bounded(char *buffer, int size, const char *const *parts, int nparts) {
    if (buffer == nullptr || size <= 0)
        return;
    const size_t limit = static_cast<size_t>(size);
    size_t total = strnlen(buffer, limit);
    for (int i = 0; i < nparts && total < limit; ++i)
        total += strnlen(parts[i] ? parts[i] : "", limit);
    if (total >= limit)
        return;
    size_t at = std::strlen(buffer);
    for (int i = 0; i < nparts; ++i) {
        const char *part = parts[i] ? parts[i] : "";
        const size_t n = std::strlen(part);
        std::memcpy(buffer + at, part, n);
        at += n;
    }
    buffer[at] = '\0';
}

} // namespace ami

#endif
