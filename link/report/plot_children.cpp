// The plots' children: one per plot or one per group.
#include "link/report/plot_children.h"

namespace ami_link {

namespace {

size_t group_index(PlotGroup group) { return static_cast<size_t>(group); }

} // namespace

void PlotChildren::start(PlotGroup group, const PlotInputs &in,
                         const std::function<void(pid_t)> &started) {
    started_[group_index(group)] = true;
    const auto draw_group = [&] {
        write_plot_group(group, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                         in.options);
    };
    if (!one_per_plot_) {
        jobs_.push_back({group, true, PlotId::kEye, std::make_unique<PlotChild>(draw_group)});
        started(jobs_.back().child->pid());
        return;
    }
    for (PlotId plot : group_plots(group, in.config, in.result, in.trace)) {
        jobs_.push_back({group, false, plot, std::make_unique<PlotChild>([&] {
                             write_plot(plot, in.dir, in.config, in.channel, in.result, in.trace,
                                        in.rx, in.options);
                         })});
        started(jobs_.back().child->pid());
    }
}

void PlotChildren::finish(const PlotInputs &in) {
    for (Job &job : jobs_) {
        if (job.child->wait())
            continue;
        if (job.whole_group)
            write_plot_group(job.group, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                             in.options);
        else
            write_plot(job.plot, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                       in.options);
    }
    jobs_.clear();
    for (PlotGroup group : {PlotGroup::kInit, PlotGroup::kTimeDomain, PlotGroup::kFinal})
        if (!started_[group_index(group)])
            write_plot_group(group, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                             in.options);
}

} // namespace ami_link
