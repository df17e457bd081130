// The plots' files: which a run has, by group and alone, each drawn by its
// drawer with PLplot's cairo driver (SVG for the page, PNG when asked).
#include <filesystem>
#include <string>
#include <vector>

#include "link/report/plot_drawers.h"
#include "link/report/report.h"

namespace ami_link {

using namespace plot;

// Decides which plots a run has and draws each to its files. The choice is made twice from the
// same config, result and trace: plot_files turns it into bare file names without touching the
// disk, and group_plots into plot ids by group, so a condition changed in one must change in the
// other. write_plots goes through the groups, write_plot_group through a group's ids, and
// write_plot opens the files and calls the drawer. The stems in write_plot and
// write_frequency_plot must match those listed here, since no name is reported back from the
// writing.
std::vector<std::string> plot_files(const LinkConfig &config, const LinkResult &result,
                                    const AdaptationTrace &trace, const PlotOptions &options) {
    std::vector<std::string> stems;
    if (config.time_domain)
        stems.push_back("eye");
    if (config.statistical)
        stems.push_back("statistical_eye");
    stems.insert(stems.end(), {"bathtub", "pulse_responses", "responses", "frequency_response"});
    // An empty trace gives no adaptation plot even when the time domain ran. With both flows on,
    // an empty trace, no valid jitter and PNG asked, the list has 6 stems and so 12 files.
    if (config.time_domain && !trace.bit.empty())
        stems.push_back("adaptation");
    if (config.time_domain && result.has_jitter && result.jitter.valid)
        stems.push_back("jitter");
    std::vector<std::string> files;
    for (const std::string &s : stems) {
        files.push_back(s + ".svg");
        if (options.png)
            files.push_back(s + ".png");
    }
    return files;
}

FinalFilterSetting final_filter_setting(const LinkResult &result) {
    return {result.has_final, result.final_codes.setting, result.rx_final_parameters};
}

void write_frequency_plot(const std::string &dir, const LinkConfig &config, const Channel &channel,
                          const FrequencyCurves &curves, const PlotOptions &options) {
    // The curves are worked out before this call because the drawing runs once per file, twice
    // when PNG is asked.
    each_file((std::filesystem::path(dir) / "frequency_response").string(), options.png, nullptr,
              [&] { frequency_plot(config, channel, curves); });
}

// The order returned is the order of drawing. The bathtub and the frequency plot are in their
// group even without a time domain, while kFinal is then empty.
std::vector<PlotId> group_plots(PlotGroup group, const LinkConfig &config, const LinkResult &result,
                                const AdaptationTrace &trace) {
    std::vector<PlotId> plots;
    switch (group) {
    case PlotGroup::kInit:
        if (config.statistical)
            plots.push_back(PlotId::kStatisticalEye);
        plots.insert(plots.end(), {PlotId::kPulses, PlotId::kResponses});
        break;
    case PlotGroup::kTimeDomain:
        plots.push_back(PlotId::kBathtub);
        if (config.time_domain && !trace.bit.empty())
            plots.push_back(PlotId::kAdaptation);
        if (config.time_domain && result.has_jitter && result.jitter.valid)
            plots.push_back(PlotId::kJitter);
        plots.push_back(PlotId::kFrequency);
        break;
    case PlotGroup::kFinal:
        if (config.time_domain)
            plots.push_back(PlotId::kEye);
        break;
    }
    return plots;
}

void write_plot(PlotId plot, const std::string &dir, const LinkConfig &config,
                const Channel &channel, const LinkResult &result, const AdaptationTrace &trace,
                const ModelSetup &rx, const PlotOptions &options,
                const FinalContours &final_contours) {
    // The path has no extension: each_file and each_density_file append .svg and .png themselves.
    const auto stem = [&](const char *name) {
        return (std::filesystem::path(dir) / name).string();
    };
    switch (plot) {
    case PlotId::kStatisticalEye:
        // The drawer gets a raster to fill for the SVG and null for the PNG, where the density
        // goes through PLplot instead.
        each_density_file(stem("statistical_eye"), options.png, nullptr,
                          [&](SvgRaster *svg) { statistical_eye_plot(config, result, svg); });
        break;
    case PlotId::kPulses:
        each_file(stem("pulse_responses"), options.png, nullptr,
                  [&] { pulse_plot(config, channel, result); });
        break;
    case PlotId::kResponses:
        each_file(stem("responses"), options.png, nullptr,
                  [&] { response_plot(config, channel, result); });
        break;
    case PlotId::kBathtub:
        each_file(stem("bathtub"), options.png, nullptr, [&] { bathtub_plot(config, result); });
        break;
    case PlotId::kAdaptation:
        each_file(stem("adaptation"), options.png, nullptr, [&] { adaptation_plot(trace, rx); });
        break;
    case PlotId::kJitter:
        each_file(stem("jitter"), options.png, nullptr, [&] { jitter_plot(result.jitter); });
        break;
    case PlotId::kFrequency: {
        // Both steps run back to back here, as the result already holds the final codes; the
        // filter is added to the curves in place, so it must come before the writing.
        FrequencyCurves curves = frequency_curves(config, channel, result, rx);
        add_final_filter(curves, config, rx, final_filter_setting(result));
        write_frequency_plot(dir, config, channel, curves, options);
        break;
    }
    case PlotId::kEye: {
        // The statistical flow at the codes the time domain ended on, where it ran.
        const auto statistical = [&]() -> const std::vector<BerContour> & {
            // A source handed in wins over the result. It is called only when the drawer asks for
            // the contours, so it may still be waiting for them when the drawing starts.
            if (final_contours)
                return final_contours();
            // The reference points into result, which must therefore outlive the drawing.
            return (result.has_final ? result.statistical_final : result.statistical).contours;
        };
        each_density_file(stem("eye"), options.png, nullptr,
                          [&](SvgRaster *svg) { eye_plot(config, result, statistical, svg); });
        break;
    }
    }
}

void write_plot_group(PlotGroup group, const std::string &dir, const LinkConfig &config,
                      const Channel &channel, const LinkResult &result,
                      const AdaptationTrace &trace, const ModelSetup &rx,
                      const PlotOptions &options, const FinalContours &final_contours) {
    // Each plot is closed before the next opens, as PLplot has one current stream. Only the eye
    // uses final_contours.
    for (PlotId plot : group_plots(group, config, result, trace))
        write_plot(plot, dir, config, channel, result, trace, rx, options, final_contours);
}

std::vector<std::string> write_plots(const std::string &dir, const LinkConfig &config,
                                     const Channel &channel, const LinkResult &result,
                                     const AdaptationTrace &trace, const ModelSetup &rx,
                                     const PlotOptions &options) {
    // No contour source is passed, so the eye takes its contours from result, which must be
    // complete by now.
    for (PlotGroup group : {PlotGroup::kInit, PlotGroup::kTimeDomain, PlotGroup::kFinal})
        write_plot_group(group, dir, config, channel, result, trace, rx, options);
    return plot_files(config, result, trace, options);
}

} // namespace ami_link
