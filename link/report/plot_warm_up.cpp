// A plot drawn to nowhere, for the fonts it sets up.
#include "link/report/plot_warm_up.h"

#include <system_error>

#include "link/report/plot_drawing.h"

namespace ami_link {

namespace {

// A frame and the labels of a plot: the text is what sets up the fonts.
void draw_to_nowhere() {
    const plot::PlotFile file("/dev/null", "svgcairo");
    pladv(0);
    plvpor(0.1, 0.9, 0.1, 0.9);
    plot::frame(0, 1, 0, 1, "bcnst", "bcnstv");
    pllab("time (UI)", "receiver output (V)", "Eye");
}

} // namespace

PlotWarmUp::PlotWarmUp() {
    try {
        thread_ = std::thread(draw_to_nowhere);
    } catch (const std::system_error &) {
        // No thread: each child sets up its fonts itself.
    }
}

void PlotWarmUp::join() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace ami_link
