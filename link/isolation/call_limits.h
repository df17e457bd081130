// How a link's models are called: in ami_link's process or each in a child
// process of its own, and how long a call may take.
#ifndef AMI_LINK_ISOLATION_CALL_LIMITS_H
#define AMI_LINK_ISOLATION_CALL_LIMITS_H

namespace ami_link {

class CallWatch;

struct CallLimits {
    // Seconds one AMI_Init, AMI_GetWave block or AMI_Close may take; 0: no
    // limit.
    double seconds = 60;
    // Each model in a child process (--isolate, and a sweep's cases).
    bool isolate = false;
    // In process: what watches the calls (the run's CallGuard, or a sweep
    // worker's record that its parent reads), which names a model that
    // crashes, exits or overruns its time; none, and the calls are not
    // watched.
    CallWatch *guard = nullptr;
};

} // namespace ami_link

#endif
