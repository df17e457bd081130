// The plots' children: one per plot or one per group.
#include "link/report/plot_children.h"

#include <sys/resource.h>

#include <cerrno>

#include "link/report/plot_drawers.h"

namespace ami_link {

namespace {

size_t group_index(PlotGroup group) { return static_cast<size_t>(group); }

// A plot to nowhere: the first text a process draws sets up the plotting
// library's fonts, some 20 ms.
void set_up_fonts() {
    const plot::PlotFile file("/dev/null", "svgcairo");
    pladv(0);
    plvpor(0.1, 0.9, 0.1, 0.9);
    plot::frame(0, 1, 0, 1, "bcnst", "bcnstv");
    pllab("frequency (GHz)", "gain (dB)", "Frequency responses");
}

// This process at a lower priority for its lifetime, so that the work it
// does beside the time domain takes only the cores the run leaves. Back at
// its own after, where the system lets a process raise it again (else it
// goes on at the lower one).
class LowerPriority {
  public:
    LowerPriority() {
        errno = 0;
        priority_ = getpriority(PRIO_PROCESS, 0);
        lowered_ = errno == 0 && setpriority(PRIO_PROCESS, 0, priority_ + 10) == 0;
    }
    ~LowerPriority() {
        if (lowered_)
            setpriority(PRIO_PROCESS, 0, priority_);
    }
    LowerPriority(const LowerPriority &) = delete;
    LowerPriority &operator=(const LowerPriority &) = delete;

  private:
    int priority_ = 0;
    bool lowered_ = false;
};

} // namespace

bool PlotChildren::apart(PlotId plot) const {
    return (plot == PlotId::kFrequency && frequency_apart_) ||
           (plot == PlotId::kAdaptation && adaptation_apart_);
}

void PlotChildren::draw_group(PlotGroup group, const PlotInputs &in, const AdaptationTrace &trace,
                              const FinalContours &final_contours) const {
    for (PlotId plot : group_plots(group, in.config, in.result, trace))
        if (!apart(plot))
            write_plot(plot, in.dir, in.config, in.channel, in.result, trace, in.rx, in.options,
                       final_contours);
}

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

void PlotChildren::start_after_init(const PlotInputs &in,
                                    const std::function<void(pid_t)> &started) {
    start(PlotGroup::kInit, in, started);
    start_frequency(in, started);
    start_adaptation(in, started);
}

void PlotChildren::start_adaptation(const PlotInputs &in,
                                    const std::function<void(pid_t)> &started) {
    // On fewer cores the frequency plot's child draws it (one more child
    // would only take their time).
    if (!one_per_plot_ || !in.config.time_domain)
        return;
    adaptation_feed_ = std::make_unique<AdaptationFeed>();
    if (!adaptation_feed_->valid()) {
        adaptation_feed_.reset();
        return;
    }
    adaptation_apart_ = true;
    AdaptationFeed *feed = adaptation_feed_.get();
    start_job(
        {{}, PlotId::kAdaptation, nullptr},
        [&] {
            feed->child_side();
            {
                const LowerPriority beside_the_run;
                set_up_fonts();
            }
            const AdaptationTrace trace = read_adaptation(feed->receive());
            // Nothing drawn where no report could be read (nor is it named
            // among the run's files then).
            if (!trace.bit.empty())
                write_plot(PlotId::kAdaptation, in.dir, in.config, in.channel, in.result, trace,
                           in.rx, in.options);
        },
        started);
    feed->parent_side();
}

void PlotChildren::start_frequency(const PlotInputs &in,
                                   const std::function<void(pid_t)> &started) {
    // The final codes come at the end of the time domain, where it runs;
    // without a way to hand them over, the plot is drawn after it.
    const bool later = in.config.time_domain;
    if (later) {
        frequency_feed_ = std::make_unique<FinalFilterFeed>();
        if (!frequency_feed_->valid()) {
            frequency_feed_.reset();
            return;
        }
    }
    frequency_apart_ = true;
    FinalFilterFeed *feed = frequency_feed_.get();
    // On fewer cores this child, its fonts set up, draws the adaptation
    // plot too, which the group's child drawing the flow's plots would
    // draw after the bathtub and before the eye.
    if (later && !one_per_plot_) {
        adaptation_feed_ = std::make_unique<AdaptationFeed>();
        if (!adaptation_feed_->valid())
            adaptation_feed_.reset();
    }
    AdaptationFeed *reports = adaptation_feed_.get();
    adaptation_apart_ = reports != nullptr;
    start_job(
        {{}, PlotId::kFrequency, nullptr},
        [&] {
            if (feed != nullptr)
                feed->child_side();
            if (reports != nullptr)
                reports->child_side();
            plot::FrequencyCurves curves;
            {
                const LowerPriority beside_the_run;
                curves = plot::frequency_curves(in.config, in.channel, in.result, in.rx);
                set_up_fonts();
            }
            const FinalFilterSetting final =
                feed != nullptr ? feed->receive() : final_filter_setting(in.result);
            // The reports are read as soon as they come, before any drawing:
            // where the system gives the pair less room than they take, the
            // run waits for this read before it forks the flow's plots.
            const AdaptationTrace trace =
                reports != nullptr ? read_adaptation(reports->receive()) : AdaptationTrace{};
            plot::add_final_filter(curves, in.config, in.rx, final);
            write_frequency_plot(in.dir, in.config, in.channel, curves, in.options);
            if (!trace.bit.empty())
                write_plot(PlotId::kAdaptation, in.dir, in.config, in.channel, in.result, trace,
                           in.rx, in.options);
        },
        started);
    if (feed != nullptr)
        feed->parent_side();
    if (reports != nullptr)
        reports->parent_side();
}

void PlotChildren::start_after_time_domain(const PlotInputs &in,
                                           const std::function<void(pid_t)> &started) {
    started_[group_index(PlotGroup::kTimeDomain)] = true;
    // First, so that the frequency plot's child goes on while the rest
    // are forked; where it fails, the child fails and is drawn here.
    if (frequency_feed_ != nullptr)
        frequency_feed_->send(final_filter_setting(in.result));
    // Then the reports, before the forks: the adaptation plot's child,
    // forked during the Init and waiting for them by now, draws the
    // longest of the flow's plots. Where the system does not give the
    // pair room for them all, this waits for the child to read them.
    if (adaptation_feed_ != nullptr)
        adaptation_feed_->send(in.result.adaptation);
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
        draw_group(PlotGroup::kFinal, in, in.trace, eye_contours);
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
                draw_group(PlotGroup::kTimeDomain, in, trace);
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
        for (PlotId plot :
             group_plots(PlotGroup::kTimeDomain, in.config, in.result, some_history)) {
            if (apart(plot))
                continue;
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
    frequency_feed_.reset();
    adaptation_feed_.reset();
    for (Job &job : jobs_) {
        if (job.child->wait())
            continue;
        // The adaptation plot's child draws nothing where the trace is
        // empty, nor is it drawn here then.
        if (job.groups.empty() && (job.plot != PlotId::kAdaptation || !in.trace.bit.empty()))
            write_plot(job.plot, in.dir, in.config, in.channel, in.result, in.trace, in.rx,
                       in.options);
        // The frequency plot's child that was to draw the adaptation plot too.
        if (job.groups.empty() && job.plot == PlotId::kFrequency && !one_per_plot_ &&
            adaptation_apart_ && !in.trace.bit.empty())
            write_plot(PlotId::kAdaptation, in.dir, in.config, in.channel, in.result, in.trace,
                       in.rx, in.options);
        for (PlotGroup group : job.groups)
            draw_group(group, in, in.trace);
    }
    jobs_.clear();
    for (PlotGroup group : {PlotGroup::kInit, PlotGroup::kTimeDomain, PlotGroup::kFinal})
        if (!started_[group_index(group)])
            draw_group(group, in, in.trace);
}

} // namespace ami_link
