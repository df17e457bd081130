// What a link run leaves: report.json and the plots, under one folder.
#ifndef AMI_LINK_REPORT_H
#define AMI_LINK_REPORT_H

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/link_simulation.h"

namespace ami_link {

// The bit error ratio after Ignore_Bits: errors over the bits compared, 0
// when none were.
double bit_error_ratio(const LinkResult &result);

// The time-domain flow's wall time per sample simulated, in seconds.
double seconds_per_sample(const LinkConfig &config, const LinkResult &result);

// The receiver's reports read back with the tree reader: per report the bit
// it followed, the phase code and the six codes as reported. Of a history
// whose points stand for several reports each, also each point's lowest and
// highest phase and codes (empty otherwise).
struct AdaptationTrace {
    std::vector<double> bit;
    std::vector<double> phase;
    std::vector<double> codes[6];
    std::vector<double> phase_low, phase_high;
    std::vector<double> codes_low[6], codes_high[6];
};
AdaptationTrace read_adaptation(const std::vector<AdaptationPoint> &points);

struct PlotOptions {
    bool png = false; // PNG beside each SVG: it costs more than the SVG
};

// The plots as SVG (and PNG when asked): eye (density map with the opening
// marked), bathtubs, pulse responses, impulse and step responses, the
// channel's frequency response, adaptation (with the receiver's declared
// limits and Ignore_Bits). Returns the files written, relative to dir.
std::vector<std::string> write_plots(const std::string &dir, const LinkConfig &config,
                                     const Channel &channel, const LinkResult &result,
                                     const AdaptationTrace &trace, const ModelSetup &rx,
                                     const PlotOptions &options);

// The files write_plots writes, relative to its folder, in its order.
std::vector<std::string> plot_files(const LinkConfig &config, const LinkResult &result,
                                    const AdaptationTrace &trace, const PlotOptions &options);

// The plots by what they need, so that each group can be drawn as soon as
// the run has it: the AMI_Init results (statistical eye, pulse and other
// responses); the time-domain flow's and its final codes' (bathtub,
// adaptation, jitter, frequency responses with the receiver's filter at
// those codes); the statistical eye at the final codes (the eye's
// contour). write_plots draws the three.
enum class PlotGroup { kInit, kTimeDomain, kFinal };

// The statistical eye's contours at the final codes for an eye drawn before
// the run has them: called where the eye draws them, once the rest of it
// is drawn. Without it the eye takes them from the result.
using FinalContours = std::function<const std::vector<BerContour> &()>;

// The receiver's filter at the codes the time domain ended on, as the
// frequency plot shows it: for a frequency plot begun before the run has
// them.
struct FinalFilterSetting {
    bool has_final = false;
    int setting = 0;
    std::string parameters;
};
FinalFilterSetting final_filter_setting(const LinkResult &result);

void write_plot_group(PlotGroup group, const std::string &dir, const LinkConfig &config,
                      const Channel &channel, const LinkResult &result,
                      const AdaptationTrace &trace, const ModelSetup &rx,
                      const PlotOptions &options, const FinalContours &final_contours = {});

// Each plot alone, so that each can be drawn by a process of its own:
// a group's plots, in write_plot_group's order, and one of them.
enum class PlotId {
    kStatisticalEye,
    kPulses,
    kResponses,
    kBathtub,
    kAdaptation,
    kJitter,
    kFrequency,
    kEye
};
std::vector<PlotId> group_plots(PlotGroup group, const LinkConfig &config, const LinkResult &result,
                                const AdaptationTrace &trace);
void write_plot(PlotId plot, const std::string &dir, const LinkConfig &config,
                const Channel &channel, const LinkResult &result, const AdaptationTrace &trace,
                const ModelSetup &rx, const PlotOptions &options,
                const FinalContours &final_contours = {});

// report.json: every figure, the settings, the models' strings and the
// adaptation history. Written whole to a temporary name, then renamed;
// an OutputError gives the reason it could not be.
// Returns what it wrote, for the page.
nlohmann::json write_report(const std::string &dir, const LinkConfig &config,
                            const Channel &channel, const ModelSetup &tx, const ModelSetup &rx,
                            const LinkResult &result, const AdaptationTrace &trace,
                            const std::vector<std::string> &plots);

// The files that dir/report.json says its run wrote: itself, its page and
// its plots, relative to dir; none without a readable report.json.
std::vector<std::string> report_outputs(const std::string &dir);

} // namespace ami_link

#endif
