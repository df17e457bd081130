// Plots drawn in a forked child.
#include "link/report/plot_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "link/report/plot_messages.h"

namespace ami_link {

PlotChild::PlotChild(const std::function<void()> &draw) {
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0)
        return;
    // Not left drawing into a folder a failed run has removed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    int status = 0;
    try {
        const PlotMessages quiet;
        draw();
    } catch (...) {
        status = 1;
    }
    std::fflush(nullptr);
    _exit(status);
}

PlotChild::~PlotChild() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool PlotChild::wait() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace ami_link
