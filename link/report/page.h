// report.html: one self-contained page of a link run, made from the
// template link/report/report_template.html: the summary figures and the
// settings as HTML with their units (from the same data as report.json; no
// script needed), the models and their strings, and the plots inline as
// SVG, each plot's ids prefixed with its name.
#ifndef AMI_LINK_PAGE_H
#define AMI_LINK_PAGE_H

#include <string>

#include <nlohmann/json.hpp>

#include "link/link_simulation.h"

namespace ami_link {

// Writes dir/report.html (whole, by way of a temporary name) from the
// report's data and the SVG plots already in dir.
void write_page(const std::string &dir, const nlohmann::json &report);

} // namespace ami_link

#endif
