// report.html: one self-contained page of a link run, made from the
// template link/report/report_template.html: the settings, the models and
// their strings, the summary figures (filled by the page from the same data
// as report.json) and the plots inline as SVG.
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
