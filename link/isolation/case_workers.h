// A sweep's cases on worker processes, so that a case whose model crashes,
// hangs or calls exit() costs that case alone. The workers are forked when
// no other thread runs (after the cases were checked), so they inherit the
// prepared models and channels and no lock another thread held; each runs
// its cases in process, as a thread would, and writes where its model call
// stands into a page it shares with the sweep. The sweep's process waits
// for the results, ends a worker whose call overruns the time limit, tells
// of a worker that died in the words a single run gives, and starts
// another in its place.
#ifndef AMI_LINK_ISOLATION_CASE_WORKERS_H
#define AMI_LINK_ISOLATION_CASE_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>

#include "link/isolation/call_guard.h"

namespace ami_link {

// How a case ended: its result (text the worker made), a model's failure
// (one line naming the model, its library and the call), or an error that
// is not a model's (which ends the sweep, as it always has).
struct CaseOutcome {
    enum class Kind { kDone, kModelFailed, kError } kind = Kind::kDone;
    std::string text;
};

// Runs cases 0 to count - 1 on `workers` processes. In a worker,
// run(k, watch) runs case k with `watch` watching its model calls and
// returns its result; a ModelFailure it throws is the case's failure, any
// other exception an error. In this process, done(k, outcome) takes each
// case as it ends, in the order they end; after the first error no case
// is started. `seconds` per model call, 0: no limit.
void run_on_workers(size_t count, unsigned workers, double seconds,
                    const std::function<std::string(size_t, CallWatch &)> &run,
                    const std::function<void(size_t, const CaseOutcome &)> &done);

} // namespace ami_link

#endif
