// The plotting library's first plot in a process sets up its fonts, some
// 20 ms of a child's drawing. Drawn once, on a thread of its own while the
// models load and run their Init, before the first plot's child is forked,
// every child inherits it.
#ifndef AMI_LINK_PLOT_WARM_UP_H
#define AMI_LINK_PLOT_WARM_UP_H

#include <thread>

namespace ami_link {

class PlotWarmUp {
  public:
    PlotWarmUp();
    ~PlotWarmUp() { join(); }
    PlotWarmUp(const PlotWarmUp &) = delete;
    PlotWarmUp &operator=(const PlotWarmUp &) = delete;

    // Before any plot is drawn or a child forked: no other thread may use
    // the plotting library, nor hold its locks at a fork.
    void join();

  private:
    std::thread thread_;
};

} // namespace ami_link

#endif
