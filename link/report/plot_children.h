// The plots drawn by forked children while the run goes on. Where the
// process may use a few cores, each plot has a child of its own, started
// as soon as the run has what it needs, so the plots take about as long
// as the longest of them; on two or three cores a child per group, which
// leaves the link's own threads their cores.
#ifndef AMI_LINK_PLOT_CHILDREN_H
#define AMI_LINK_PLOT_CHILDREN_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/report/contour_feed.h"
#include "link/report/plot_child.h"
#include "link/report/report.h"

namespace ami_link {

// What the plots are drawn from; the references must outlive the call
// they are given to.
struct PlotInputs {
    const std::string &dir;
    const LinkConfig &config;
    const Channel &channel;
    const LinkResult &result;
    const AdaptationTrace &trace;
    const ModelSetup &rx;
    const PlotOptions &options;
};

// From this many usable cores on, one child per plot.
inline constexpr unsigned kCoresForChildPerPlot = 4;

class PlotChildren {
  public:
    explicit PlotChildren(unsigned usable_cores)
        : one_per_plot_(usable_cores >= kCoresForChildPerPlot) {}

    // Starts drawing the group from what the run has so far; `started` is
    // given each child's process id.
    void start(PlotGroup group, const PlotInputs &so_far,
               const std::function<void(pid_t)> &started);

    // After both AMI_Init calls: the Init's group, and a child for the
    // frequency plot, which works out what the Init results settle during
    // the time domain (at a lower priority than the run's) and waits for
    // the final codes, which start_after_time_domain sends it. With a child
    // per plot, also the adaptation plot's, which sets up its fonts then
    // and waits for the receiver's reports; on fewer cores the frequency
    // plot's child draws the adaptation plot after its own, from the
    // reports sent it alike.
    void start_after_init(const PlotInputs &so_far, const std::function<void(pid_t)> &started);

    // At the end of the time-domain flow: the flow's group and the eye,
    // the eye first (the longest to draw). Where the eye's contour comes
    // from the statistical flow at the final codes, not run yet, the eye's
    // child draws the rest and waits for final_contours. The adaptation
    // trace is read from the result by the child that draws it (so_far's
    // trace is not used): reading it here would hold up the run.
    void start_after_time_domain(const PlotInputs &so_far,
                                 const std::function<void(pid_t)> &started);

    // The statistical eye's contours at the final codes, to the eye's
    // child where it waits for them.
    void final_contours(const std::vector<BerContour> &contours);

    // Waits for every child; the plots of a child that failed, and the
    // groups never started, are drawn here from the run's final inputs.
    void finish(const PlotInputs &final_inputs);

    bool one_per_plot() const { return one_per_plot_; }

  private:
    struct Job {
        std::vector<PlotGroup> groups; // all drawn by the child, or
        PlotId plot;                   // this one alone where groups is empty
        std::unique_ptr<PlotChild> child;
    };
    void start_job(Job job, const std::function<void()> &draw,
                   const std::function<void(pid_t)> &started);
    void start_frequency(const PlotInputs &so_far, const std::function<void(pid_t)> &started);
    void start_adaptation(const PlotInputs &so_far, const std::function<void(pid_t)> &started);
    // Drawn by a child start_after_init forked.
    bool apart(PlotId plot) const;
    // The group's plots but those a child of their own draws.
    void draw_group(PlotGroup group, const PlotInputs &in, const AdaptationTrace &trace,
                    const FinalContours &final_contours = {}) const;
    bool one_per_plot_;
    bool started_[3] = {false, false, false};
    std::vector<Job> jobs_;
    std::unique_ptr<ContourFeed> feed_;
    bool frequency_apart_ = false; // drawn by the child start_after_init forks
    std::unique_ptr<FinalFilterFeed> frequency_feed_;
    bool adaptation_apart_ = false;
    std::unique_ptr<AdaptationFeed> adaptation_feed_;
};

} // namespace ami_link

#endif
