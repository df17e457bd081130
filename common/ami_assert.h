// Contract checks that only a programming fault can violate. A failure names
// the condition and the source unit, then stops the process.
#ifndef AMI_ASSERT_H
#define AMI_ASSERT_H

#include <cstdio>
#include <cstdlib>

#include "ami_export.h"

namespace ami {

[[noreturn]] inline void assert_fail(const char *unit, const char *function,
                                     const char *condition) noexcept {
    std::fprintf(stderr, "%s: %s: Assertion `%s' failed.\n", unit, function, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace ami

// AMI_UNIT must be defined by the including source file before use.
#define AMI_ASSERT(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::ami::assert_fail(AMI_UNIT, __func__, #cond);                                         \
    } while (0)

#define UNIT_IBIS_AMI_TREE ("IBIS_AMI_tree" AMI_UNIT_SUFFIX)
#define UNIT_ORVANE_AMI_MODEL ("Orvane_AMI_Model" AMI_UNIT_SUFFIX)
#define UNIT_PYX_TESSARON_RX ("Pyx_Tessaron_Rx" AMI_UNIT_SUFFIX)
#define UNIT_PYX_TESSARON_TX ("Pyx_Tessaron_Tx" AMI_UNIT_SUFFIX)

#endif
