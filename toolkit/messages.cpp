// Bounded message writers and the mode keywords.
#include <cstring>

#include "../common/bounded_append.h"
#include "Orvane_AMI_Model.h"

namespace {

// One whole message or nothing: tag and text are appended only when the
// buffer's text and both together stay below msg_len.
void append_tagged(char *msg, int msg_len, const char *tag, const char *text) {
    // A null text appends nothing, not even the tag.
    if (text == nullptr)
        return;
    const char *parts[] = {tag, text};
    ami::append_bounded(msg, msg_len, parts, 2);
}

// The match is exact and case-sensitive: "OFF" equals neither "off" nor "Off", so callers test
// each accepted spelling in turn.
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
    // strcmp must not be given a null pointer, so a null keyword is replaced before the
    // comparisons.
    const char *word = keyword ? keyword : "";
    if (is(word, "off") || is(word, "Off"))
        return Off;
    if (is(word, "fixed") || is(word, "Fixed"))
        return Fixed;
    // "on" is a second word for Auto here, while GetOptMode turns the same word into 1.
    if (is(word, "auto") || is(word, "Auto") || is(word, "on") || is(word, "On"))
        return Auto;
    if (is(word, "adapt") || is(word, "Adapt"))
        return Adapt;
    const char *parts[] = {"**Error** ", "**Warning** Control mode ", word,
                           " not recognized. Defaulting to \"off\".\n"};
    ami::append_bounded(msg, msg_len, parts, 4);
    // Off is returned whether or not the message fitted in msg, so the caller always gets a usable
    // mode.
    return Off;
}

AMI_EXPORT int GetOptMode(const char *keyword, char *msg, int msg_len) noexcept {
    const char *word = keyword ? keyword : "";
    if (is(word, "off") || is(word, "Off"))
        return 0;
    if (is(word, "on") || is(word, "On"))
        return 1;
    // For the keyword "fast" the four pieces join into: **Error** Optimization mode fast not
    // recognized. Defaulting to "off".
    const char *parts[] = {"**Error** ", "Optimization mode ", word,
                           " not recognized. Defaulting to \"off\".\n"};
    ami::append_bounded(msg, msg_len, parts, 4);
    return 0;
}

} // extern "C"
