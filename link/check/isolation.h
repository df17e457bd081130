// Each check runs in a child process of its own, so that a model that
// crashes, hangs or corrupts memory costs one verdict, not the whole report.
#ifndef AMI_LINK_CHECK_ISOLATION_H
#define AMI_LINK_CHECK_ISOLATION_H

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/check/guarded_call.h"

namespace ami_check {

// Runs `check` in a forked child with a marker in shared memory and returns
// what it returned. When the child dies (a signal, an exit of its own, no
// result in `seconds`), the result is a failing verdict for `item` that
// names the model and call under way.
nlohmann::json isolated(const std::string &item, int seconds,
                        const std::function<nlohmann::json(CallMarker &)> &check);

} // namespace ami_check

#endif
