// The page from its template.
#include "link/report/page.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "link/atomic_file.h"
#include "report_template.h"

namespace ami_link {

namespace {

using nlohmann::json;

std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string text_of(const json &v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string row(const std::string &name, const std::string &value, bool pre = false) {
    return "<tr><th>" + escape(name) + "</th><td>" + (pre ? "<pre>" : "") + escape(value) +
           (pre ? "</pre>" : "") + "</td></tr>\n";
}

// Every id of one SVG, and every local reference to one, prefixed: the
// plotter names its glyphs alike in every file, and in one page a
// reference finds the first element of that id, another figure's glyph.
std::string prefix_ids(const std::string &svg, const std::string &prefix) {
    std::string out;
    out.reserve(svg.size() + svg.size() / 16);
    for (size_t at = 0; at < svg.size();) {
        size_t next = std::string::npos;
        const char *marker = nullptr;
        for (const char *m : {" id=\"", "href=\"#", "url(#"}) {
            const size_t found = svg.find(m, at);
            if (found < next) {
                next = found;
                marker = m;
            }
        }
        if (next == std::string::npos) {
            out.append(svg, at, std::string::npos);
            break;
        }
        const size_t name = next + std::char_traits<char>::length(marker);
        out.append(svg, at, name - at);
        out += prefix;
        at = name;
    }
    return out;
}

// The SVG of a plot without its XML prolog, its ids its own, ready to sit
// inside the page.
std::string inline_svg(const std::string &dir, const std::string &name) {
    std::ifstream in(std::filesystem::path(dir) / (name + ".svg"));
    if (!in)
        return "<p>(no plot)</p>";
    std::stringstream content;
    content << in.rdbuf();
    const std::string svg = content.str();
    const size_t at = svg.find("<svg");
    return at == std::string::npos ? "<p>(no plot)</p>" : prefix_ids(svg.substr(at), name + "-");
}

void replace(std::string &page, const std::string &key, const std::string &value) {
    const std::string marker = "{{" + key + "}}";
    for (size_t at = page.find(marker); at != std::string::npos;
         at = page.find(marker, at + value.size()))
        page.replace(at, marker.size(), value);
}

std::string settings_table(const json &report) {
    const json &s = report["settings"];
    std::string t = "<table id=\"settings\">\n";
    for (const char *key : {"bit_rate", "samples_per_bit", "sample_interval", "prbs", "bits",
                            "block_bits", "target_ber"})
        t += row(key, text_of(s[key]));
    t += row("channel", text_of(report["channel"]["description"]));
    return t + "</table>\n";
}

std::string models_table(const json &report) {
    std::string t;
    for (const char *side : {"tx", "rx"}) {
        const json &m = report["models"][side];
        t += "<table class=\"model\" id=\"model-" + std::string(side) + "\">\n";
        t += row("model", text_of(m["model"]));
        t += row("library", text_of(m["library"]));
        t += row(".ami file", text_of(m["ami_file"]));
        t += row("AMI_parameters_in", text_of(m["parameters_in"]), true);
        t += row("AMI_parameters_out", text_of(m["parameters_out"]), true);
        t += row("message", text_of(m["message"]), true);
        t += "</table>\n";
    }
    return t;
}

// The figures the page shows: the report without its long arrays. "</" is
// written "<\/" so the data cannot end its script element.
std::string page_data(const json &report) {
    json data;
    for (const char *key : {"settings", "channel", "models", "statistical", "time_domain"})
        if (report.contains(key))
            data[key] = report[key];
    if (data.contains("channel"))
        data["channel"].erase("frequency_response");
    for (const char *flow : {"statistical", "time_domain"})
        if (data.contains(flow))
            data[flow].erase("bathtub");
    std::string text = data.dump();
    for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
        text.replace(at, 2, "<\\/");
    return text;
}

} // namespace

void write_page(const std::string &dir, const json &report) {
    std::string page = kReportTemplate;
    const std::string title = text_of(report["channel"]["description"]);
    replace(page, "TITLE", escape(title));
    replace(page, "SETTINGS", settings_table(report));
    replace(page, "MODELS", models_table(report));
    replace(page, "EYE_SVG", inline_svg(dir, "eye"));
    replace(page, "BATHTUB_SVG", inline_svg(dir, "bathtub"));
    replace(page, "PULSE_SVG", inline_svg(dir, "pulse_responses"));
    replace(page, "ADAPTATION_SVG", inline_svg(dir, "adaptation"));
    const bool has_frequency = report["channel"].contains("frequency_response");
    replace(page, "FREQUENCY_FIGURE",
            has_frequency
                ? "<h2>Channel frequency response</h2>\n<figure id=\"figure-frequency\">" +
                      inline_svg(dir, "frequency_response") + "</figure>"
                : "");
    replace(page, "DATA", page_data(report));
    const std::string path = (std::filesystem::path(dir) / "report.html").string();
    if (!write_atomically(path, page))
        throw std::runtime_error(partial_name(path) + ": cannot write");
}

} // namespace ami_link
