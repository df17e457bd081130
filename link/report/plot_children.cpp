// The plots' children: one per plot or one per group.
#include "link/report/plot_children.h"

namespace ami_link {

namespace {

size_t group_index(PlotGroup group) { return static_cast<size_t>(group); }

} // namespace

void PlotChildren::start_job(Job job, const std::function<void()> &draw,
                             const std::function<void(pid_t)> &started) {
    job.child = std::make_unique<PlotChild>(draw);
    started(job.child->pid());
    jobs_.push_back(std::move(job));
}

void PlotChildren::start(PlotGroup group, const PlotInputs &in,
                         const std::function<void(pid_t)> &started) {
    started_[group_index(group)] = true;
    if (!one_per_plot_) {
        start_job(
            {{group}, PlotId::kEye, nullptr},
            [&] {
                write_plot_group(group, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                                 in.options);
            },
            started);
        return;
    }
    for (PlotId plot : group_plots(group, in.config, in.result, in.trace))
        start_job(
            {{}, plot, nullptr},
            [&] {
                write_plot(plot, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                           in.options);
            },
            started);
}

void PlotChildren::start_after_time_domain(const PlotInputs &in,
                                           const std::function<void(pid_t)> &started) {
    started_[group_index(PlotGroup::kTimeDomain)] = true;
    // The eye's contour at the final codes comes later; without a way to
    // hand it over, the eye waits for the run's end to be drawn.
    const bool later = in.config.statistical && in.result.has_final;
    if (later) {
        feed_ = std::make_unique<ContourFeed>();
        if (!feed_->valid())
            feed_.reset();
    }
    const bool eye = !later || feed_ != nullptr;
    started_[group_index(PlotGroup::kFinal)] = eye;
    ContourFeed *feed = feed_.get();
    const FinalContours contours = [feed]() -> const std::vector<BerContour> & {
        return feed->receive();
    };
    const FinalContours none;
    const FinalContours &eye_contours = feed != nullptr ? contours : none;
    const auto draw_eye_group = [&] {
        if (feed != nullptr)
            feed->child_side();
        write_plot_group(PlotGroup::kFinal, in.dir, in.config, in.channel, in.result, in.trace,
                         in.rx, in.options, eye_contours);
    };
    if (!one_per_plot_) {
        // One child: the flow's plots first, by when the contours are there.
        std::vector<PlotGroup> groups = {PlotGroup::kTimeDomain};
        if (eye)
            groups.push_back(PlotGroup::kFinal);
        start_job(
            {groups, PlotId::kEye, nullptr},
            [&] {
                const AdaptationTrace trace = read_adaptation(in.result.adaptation);
                write_plot_group(PlotGroup::kTimeDomain, in.dir, in.config, in.channel, in.result,
                                 trace, in.rx, in.options);
                if (eye)
                    draw_eye_group();
            },
            started);
    } else {
        if (eye)
            for (PlotId plot : group_plots(PlotGroup::kFinal, in.config, in.result, in.trace))
                start_job(
                    {{}, plot, nullptr},
                    [&] {
                        if (feed != nullptr)
                            feed->child_side();
                        write_plot(plot, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                                   in.options, eye_contours);
                    },
                    started);
        // The adaptation plot's child reads the trace, and draws nothing
        // where it holds no report the plot could show (nor is it named
        // among the run's files then).
        AdaptationTrace some_history;
        if (!in.result.adaptation.empty())
            some_history.bit = {0};
        for (PlotId plot : group_plots(PlotGroup::kTimeDomain, in.config, in.result, some_history))
            start_job(
                {{}, plot, nullptr},
                [&] {
                    const AdaptationTrace trace = plot == PlotId::kAdaptation
                                                      ? read_adaptation(in.result.adaptation)
                                                      : AdaptationTrace{};
                    if (plot == PlotId::kAdaptation && trace.bit.empty())
                        return;
                    write_plot(plot, in.dir, in.config, in.channel, in.result, trace, in.rx,
                               in.options);
                },
                started);
    }
    if (feed != nullptr)
        feed->parent_side();
}

void PlotChildren::final_contours(const std::vector<BerContour> &contours) {
    if (feed_ != nullptr)
        feed_->send(contours); // where it fails, the eye's child fails and is drawn here
}

void PlotChildren::finish(const PlotInputs &in) {
    // Contours never sent: the eye's child reads the end of the feed and
    // fails, and the eye is drawn here.
    feed_.reset();
    for (Job &job : jobs_) {
        if (job.child->wait())
            continue;
        if (job.groups.empty())
            write_plot(job.plot, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                       in.options);
        for (PlotGroup group : job.groups)
            write_plot_group(group, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                             in.options);
    }
    jobs_.clear();
    for (PlotGroup group : {PlotGroup::kInit, PlotGroup::kTimeDomain, PlotGroup::kFinal})
        if (!started_[group_index(group)])
            write_plot_group(group, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                             in.options);
}

} // namespace ami_link
