// Bounded message writers and the mode keywords.
#include <cstring>
#include <string>

#include "Orvane_AMI_Model.h"

namespace {

// Appends tag + text only when the buffer's text, the tag and the text
// together stay below size.
void append_tagged(char *msg, int msg_len, const char *tag, const char *text) {
    if (msg == nullptr || msg_len <= 0 || text == nullptr)
        return;
    const size_t limit = static_cast<size_t>(msg_len);
    const size_t used = strnlen(msg, limit);
    const size_t tag_length = std::strlen(tag);
    const size_t text_length = strnlen(text, limit);
    if (used + tag_length + text_length >= limit)
        return;
    std::memcpy(msg + used, tag, tag_length);
    std::memcpy(msg + used + tag_length, text, text_length);
    msg[used + tag_length + text_length] = '\0';
}

bool is(const char *keyword, const char *word) { return std::strcmp(keyword, word) == 0; }

} // namespace

extern "C" {

AMI_EXPORT void WarnPrt(char *msg, int msg_len, const char *text) noexcept {
    append_tagged(msg, msg_len, "**Warning** ", text);
}

AMI_EXPORT void ErrPrt(char *msg, int msg_len, const char *text) noexcept {
    append_tagged(msg, msg_len, "**Error** ", text);
}

AMI_EXPORT ControlMode GetControlMode(const char *keyword, char *msg, int msg_len) noexcept {
    const char *word = keyword ? keyword : "";
    if (is(word, "off") || is(word, "Off"))
        return Off;
    if (is(word, "fixed") || is(word, "Fixed"))
        return Fixed;
    if (is(word, "auto") || is(word, "Auto") || is(word, "on") || is(word, "On"))
        return Auto;
    if (is(word, "adapt") || is(word, "Adapt"))
        return Adapt;
    // A keyword too long for the buffer cannot fit in any message.
    if (strnlen(word, 4096) < 4096) {
        const std::string text = std::string("**Warning** Control mode ") + word +
                                 " not recognized. Defaulting to \"off\".\n";
        ErrPrt(msg, msg_len, text.c_str());
    }
    return Off;
}

AMI_EXPORT int GetOptMode(const char *keyword, char *msg, int msg_len) noexcept {
    const char *word = keyword ? keyword : "";
    if (is(word, "off") || is(word, "Off"))
        return 0;
    if (is(word, "on") || is(word, "On"))
        return 1;
    if (strnlen(word, 4096) < 4096) {
        const std::string text =
            std::string("Optimization mode ") + word + " not recognized. Defaulting to \"off\".\n";
        ErrPrt(msg, msg_len, text.c_str());
    }
    return 0;
}

} // extern "C"
