// The message scratch buffer both models write their messages through.
#ifndef AMI_MODELS_MESSAGE_SCRATCH_H
#define AMI_MODELS_MESSAGE_SCRATCH_H

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../common/ami_limits.h"
#include "../toolkit/Orvane_AMI_Model.h"
#include "../tree/IBIS_AMI_tree.h"

namespace ami {

// One message is built here, then appended to the model's message text with
// string_cat and the buffer zeroed again.
struct MessageScratch {
    char text[kMessageBuffer] = {};

    // Appends the buffer's text to *message and zeroes the buffer.
    void flush(char **message) {
        if (text[0] != '\0')
            *message = string_cat(*message, text);
        std::memset(text, 0, sizeof text);
    }

    // A "**Warning** " message made from a printf format, then flushed.
    __attribute__((format(printf, 3, 4))) void warn(char **message, const char *format, ...) {
        char body[kMessageBuffer];
        va_list args;
        va_start(args, format);
        std::vsnprintf(body, sizeof body, format, args);
        va_end(args);
        WarnPrt(text, kMessageSize, body);
        flush(message);
    }

    // The "**Info** Configured" line that follows the reader's warnings.
    void configured(char **message, int count) {
        std::snprintf(text, sizeof text, "**Info** Configured %d items through parameter string.\n",
                      count);
        flush(message);
    }
};

} // namespace ami

#endif
