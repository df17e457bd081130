// Diagnostic echo of any text to a fixed file in the working directory.
#include <cstdio>

#include "IBIS_AMI_tree.h"

extern "C" AMI_EXPORT void EchoTree(const char *text) noexcept {
    std::FILE *file = std::fopen("orvane_echo_param.txt", "w");
    if (file == nullptr)
        return;
    if (text != nullptr)
        std::fputs(text, file);
    std::fclose(file);
}
