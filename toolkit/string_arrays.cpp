// Item counting and number lists in free text.
#include <cstdlib>

#include "../common/scan_number.h"
#include "Orvane_AMI_Model.h"

namespace {

// The i386 builds keep fewer values.
constexpr int kMaxValues = AMI_LP64 ? 512 : 64;

bool separates_items(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == ',';
}

} // namespace

extern "C" {

AMI_EXPORT int stringArraySize(const char *text) noexcept {
    if (text == nullptr)
        return 0;
    int items = 0;
    for (const char *c = text; *c != '\0'; ++c)
        if (!separates_items(*c) && (c == text || separates_items(c[-1])))
            ++items;
    return items;
}

AMI_EXPORT double *string2DoubleArray(const char *text, int *count) noexcept {
    double values[kMaxValues];
    int stored = 0;
    if (text != nullptr) {
        for (const char *c = text; *c != '\0' && stored < kMaxValues; ++c) {
            if (separates_items(*c) || (c != text && !separates_items(c[-1])))
                continue;
            double v = 0;
            if (ami::scan_number(c, "%lf", &v) == 1)
                values[stored++] = v;
        }
    }
    // At least one slot, so that an empty list is still a real heap block.
    double *out = static_cast<double *>(
        std::malloc(static_cast<size_t>(stored > 0 ? stored : 1) * sizeof(double)));
    for (int i = 0; i < stored && out != nullptr; ++i)
        out[i] = values[i];
    if (count != nullptr)
        *count = out != nullptr ? stored : 0;
    return out;
}

} // extern "C"
