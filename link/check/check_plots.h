// The check's plots, with PLplot's cairo driver and its own legends: SVG for
// the page, PNG beside it.
#ifndef AMI_LINK_CHECK_PLOTS_H
#define AMI_LINK_CHECK_PLOTS_H

#include <string>
#include <vector>

namespace ami_check {

struct Series {
    std::string name;
    std::vector<double> x, y;
};

// dir/<name>.svg and .png: the series overlaid, one colour each.
void line_plot(const std::string &dir, const std::string &name, const std::string &title,
               const std::string &x_label, const std::string &y_label,
               const std::vector<Series> &series);

} // namespace ami_check

#endif
