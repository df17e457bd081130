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

void frequency_plot(const LinkConfig &config, const Channel &channel, const LinkResult &result,
                    const ModelSetup &rx_model);

void adaptation_plot(const AdaptationTrace &trace, const ModelSetup &rx);

void jitter_plot(const JitterFigures &j);

} // namespace ami_link::plot

#endif
