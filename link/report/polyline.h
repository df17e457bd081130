// Fewer points for a plotted line that looks the same: the points a line
// through them needs to stay within a tolerance of the whole polyline.
#ifndef AMI_LINK_POLYLINE_H
#define AMI_LINK_POLYLINE_H

#include <cstddef>
#include <vector>

namespace ami_link {

// The indices (ascending, the first and the last always among them) of the
// points of the polyline (x[i], y[i]) that keep every point left out within
// `tolerance` of the line through the kept ones, in the units of x and y
// (device units, where x and y are equally scaled). Where x rises and more
// than four points share one unit of x, that unit keeps only its first,
// lowest, highest and last point first: what a column of pixels shows.
// Non-finite points are always kept. Empty for empty input.
std::vector<size_t> points_to_draw(const std::vector<double> &x, const std::vector<double> &y,
                                   double tolerance);

} // namespace ami_link

#endif
