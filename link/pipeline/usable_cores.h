// The cores this process may run on: its affinity where the system tells
// it (a taskset or a batch job's share), else what the machine has.
#ifndef AMI_LINK_PIPELINE_USABLE_CORES_H
#define AMI_LINK_PIPELINE_USABLE_CORES_H

#include <sched.h>

#include <thread>

namespace ami_link {

inline unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

} // namespace ami_link

#endif
