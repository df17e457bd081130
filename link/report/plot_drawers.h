// Each plot drawn onto PLplot's current page, from the run's results.
#ifndef AMI_LINK_PLOT_DRAWERS_H
#define AMI_LINK_PLOT_DRAWERS_H

#include "link/report/plot_drawing.h"
#include "link/report/report.h"

namespace ami_link::plot {

// The eye of the time domain (its density into `svg` where given), with
// the statistical flow's contour at the target BER from `statistical`, and
// the statistical flow's eye.
void eye_plot(const LinkConfig &config, const LinkResult &result, const FinalContours &statistical,
              SvgRaster *svg);
void statistical_eye_plot(const LinkConfig &config, const LinkResult &result, SvgRaster *svg);

void bathtub_plot(const LinkConfig &config, const LinkResult &result);

void response_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result);
void pulse_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result);

// The frequency responses in two steps, so that what the AMI_Init results
// settle can be worked out while the time domain runs: the channel's and
// the transmitter's curves with the receiver's peaking filter at its
// AMI_Init codes, then the filter at the final codes, each filter from the
// model's own AMI_Init; drawn once both are there.
struct FrequencyCurves {
    struct Filter {
        std::vector<double> gain_db;
        std::string name;
    };
    bool stages = false; // the transmitter's pulse response is there
    std::vector<double> hz, ghz, il, tx;
    std::vector<double> through; // the impulse response into the receiver
    std::vector<Filter> rx;      // where the model gives its filter
};
FrequencyCurves frequency_curves(const LinkConfig &config, const Channel &channel,
                                 const LinkResult &result, const ModelSetup &rx_model);
void add_final_filter(FrequencyCurves &curves, const LinkConfig &config, const ModelSetup &rx_model,
                      const FinalFilterSetting &final);
void frequency_plot(const LinkConfig &config, const Channel &channel,
                    const FrequencyCurves &curves);

void adaptation_plot(const AdaptationTrace &trace, const ModelSetup &rx);

void jitter_plot(const JitterFigures &j);

} // namespace ami_link::plot

namespace ami_link {

// The frequency plot's files (SVG, PNG when asked) from its curves.
void write_frequency_plot(const std::string &dir, const LinkConfig &config, const Channel &channel,
                          const plot::FrequencyCurves &curves, const PlotOptions &options);

} // namespace ami_link

#endif
