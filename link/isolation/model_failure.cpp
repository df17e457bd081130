// The words of a model's failure.
#include "link/isolation/model_failure.h"

#include <signal.h>

#include <cstdio>

namespace ami_link {

// The trailing space lets a caller append one of the failure texts directly.
std::string model_words(const std::string &model, const std::string &library) {
    return model + " (" + library + ") ";
}

// Block 0 stands for a call that has no number, so "AMI_Init" with 0 stays as it is, while
// "AMI_GetWave" with 3 gives "AMI_GetWave, block 3".
std::string call_words(const char *call, long block) {
    return block > 0 ? std::string(call) + ", block " + std::to_string(block) : std::string(call);
}

std::string limit_words(double seconds) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits, so 60.0 gives "60"; the longest
    // result fits well within 32 bytes.
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

const char *signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGKILL:
        return "SIGKILL";
    case SIGTERM:
        return "SIGTERM";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGXCPU:
        return "SIGXCPU";
    // A signal without a case here is still identified in crashed_words, which prints its number
    // before this name.
    default:
        return "signal";
    }
}

std::string crashed_words(const std::string &call, int signal) {
    return "crashed in " + call + ": signal " + std::to_string(signal) + " (" +
           signal_name(signal) + ")";
}

std::string exited_words(const std::string &call, int status) {
    return "called exit(" + std::to_string(status) + ") in " + call;
}

std::string hung_words(const std::string &call, double seconds) {
    return "did not return from " + call + " within " + limit_words(seconds) + " s";
}

} // namespace ami_link
