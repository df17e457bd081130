// Plots drawn by a child process while this one goes on with the run: the
// plotting library holds one stream for the process and redirects its
// standard error, so it cannot share the process with the link's threads,
// but a forked copy of the process can draw what the run has so far.
#ifndef AMI_LINK_PLOT_CHILD_H
#define AMI_LINK_PLOT_CHILD_H

#include <sys/types.h>

#include <functional>

namespace ami_link {

class PlotChild {
  public:
    // Forks; the child runs draw() with the plotting library's messages kept
    // off the console and ends (without this process's exit handlers) with
    // status 0, or 1 when draw() threw. A child whose parent ends is ended
    // too. When the fork fails, nothing runs and wait() says so.
    explicit PlotChild(const std::function<void()> &draw);
    // A child not waited for is killed and reaped.
    ~PlotChild();
    PlotChild(const PlotChild &) = delete;
    PlotChild &operator=(const PlotChild &) = delete;

    // Waits for the child; true when it ended with status 0, false when it
    // failed, was killed or never ran (the caller then draws in process).
    bool wait();

    // The child's process id; 0 or less when there is none.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

} // namespace ami_link

#endif
