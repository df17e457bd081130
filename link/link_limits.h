// How large a link may be: an impulse response the models and the
// convolution can hold, and a run whose arrays fit in this machine's
// memory. A run too large is refused before anything is allocated, with
// the option named and what is allowed, rather than failing part-way with
// an allocation error.
#ifndef AMI_LINK_LIMITS_H
#define AMI_LINK_LIMITS_H

#include <string>

#include "link/link_settings.h"

namespace ami_link {

// The longest impulse response, in samples: the receiver's AMI_Init works
// on several arrays of its length at once, and the toolkit counts samples
// in 32-bit integers.
inline constexpr long kMaxRowSamples = 1L << 24;

// The memory this process may use: the machine's physical memory, or less
// where a resource limit or the control group says so; in bytes.
double memory_available();

// The bytes a link's run keeps at its peak, by its options: the
// time-domain flow's per-bit records and per-block reports, its blocks in
// flight, and the arrays of the impulse response's length.
double memory_needed(const LinkSettings &link);

// What makes the link too large to run here (bits, row bits or block bits
// out of range, or more memory than `available`), naming the option and
// what is allowed; empty when nothing does.
std::string size_problem(const LinkSettings &link, double available);

} // namespace ami_link

#endif
