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

// The same in two steps: the page's text from the report alone (which can
// be made while the plots are still being drawn), then the plots put in
// and the page written.
struct PageText {
    std::string page; // the template with the report's tables in
    std::string data; // the figures for the page's script
    bool jitter = false;
};
PageText page_text(const nlohmann::json &report);
void write_page(const std::string &dir, PageText text);

} // namespace ami_link

#endif
