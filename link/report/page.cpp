// The page from its template.
#include "link/report/page.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "link/atomic_file.h"
#include "report_template.h"

namespace ami_link {

namespace {

using nlohmann::json;

// Goes character by character into a new string, so the ampersand of an entity just written is not
// escaped again: a<b&c becomes a&lt;b&amp;c. The double quote is covered too, for text inside a
// double-quoted attribute.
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

// dump() would put a string in quotes, so strings are taken as they are; other values show as
// their JSON text, a null as the word null.
std::string text_of(const json &v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Name and value are both escaped here, so callers pass plain text; markup in them would show as
// text. With pre set, the value keeps its line breaks and spacing.
std::string row(const std::string &name, const std::string &value, bool pre = false) {
    return "<tr><th>" + escape(name) + "</th><td>" + (pre ? "<pre>" : "") + escape(value) +
           (pre ? "</pre>" : "") + "</td></tr>\n";
}

// Every id of one SVG, and every local reference to one, prefixed: the
// plotter names its glyphs alike in every file, and in one page a
// reference finds the first element of that id, another figure's glyph.
// The text from `from` on. The markers are ' id="', 'href="#' and 'url(#';
// an SVG is full of the spaces one begins with, so each is found from its
// '=' or its '#', which are rarer, and checked around it.
std::string prefix_ids(const std::string &svg, size_t from, const std::string &prefix) {
    const char *const text = svg.data();
    const size_t size = svg.size();
    // Returns size where there is no further match, which also sorts after every real position in
    // the comparisons below.
    const auto next_of = [&](char c, size_t at) {
        const void *found = at < size ? memchr(text + at, c, size - at) : nullptr;
        return found == nullptr ? size
                                : static_cast<size_t>(static_cast<const char *>(found) - text);
    };
    // The check on the position comes first, so the comparison does not reach back before the
    // start of the part being copied.
    const auto before = [&](size_t at, const char *what, size_t n) {
        return at >= from + n && memcmp(text + at - n, what, n) == 0;
    };
    std::string out;
    // Room for the prefixes is an estimate, a sixteenth more than the text; the string still grows
    // if they take more.
    out.reserve(size - from + (size - from) / 16);
    size_t at = from;
    // Two cursors, at the next '=' and the next '#', are taken in order of position, so the
    // markers come up from left to right and the text can be copied in one pass.
    size_t equals = next_of('=', from), hash = next_of('#', from);
    while (equals < size || hash < size) {
        size_t name = size; // where the prefix goes, after a marker
        if (equals < hash) {
            // The prefix goes right before the name: two past the '=' for an id, three for an
            // href, whose name follows both the quote and the '#'. With the prefix eye-, id="g1"
            // becomes id="eye-g1" and href="#g1" becomes href="#eye-g1". An href that does not
            // begin with '#' points outside the figure and stays as it is.
            const bool quote = equals + 1 < size && text[equals + 1] == '"';
            if (quote && before(equals, " id", 3))
                name = equals + 2;
            else if (quote && equals + 2 < size && text[equals + 2] == '#' &&
                     before(equals, "href", 4))
                name = equals + 3;
            equals = next_of('=', equals + 1);
        } else {
            // Other uses of '#', such as a colour, have no url( before them and are left alone.
            if (before(hash, "url(", 4))
                name = hash + 1;
            hash = next_of('#', hash + 1);
        }
        // Neither marker matched, so nothing is copied yet; the text waits for the next marker or
        // for the final append.
        if (name == size)
            continue;
        // Copies what has gathered since the last prefix, up to the name; from here on, at is the
        // start of the text not yet copied.
        out.append(svg, at, name - at);
        out += prefix;
        at = name;
        // The '#' of an href is its marker's, not one of its own.
        if (hash < name)
            hash = next_of('#', name);
    }
    out.append(svg, at, std::string::npos);
    return out;
}

// The SVG of a plot without its XML prolog, its ids its own, ready to sit
// inside the page.
std::string inline_svg(const std::string &dir, const std::string &name) {
    std::string svg;
    if (!read_whole_file((std::filesystem::path(dir) / (name + ".svg")).string(), svg))
        return "<p>(no plot)</p>";
    // Whatever comes before the svg element is dropped, since an XML declaration cannot stand in
    // the middle of an HTML page. The prefix is the plot's name, so two figures differ in their
    // ids as long as their names differ.
    const size_t at = svg.find("<svg");
    return at == std::string::npos ? "<p>(no plot)</p>" : prefix_ids(svg, at, name + "-");
}

// Puts the value in for each occurrence of the marker. The search goes on behind the inserted
// value, so a value holding its own marker cannot loop, but a later call with another key does
// search the inserted text. The braces belong to the marker, so EYE_SVG does not match inside
// STATISTICAL_EYE_SVG.
void replace(std::string &page, const std::string &key, const std::string &value) {
    const std::string marker = "{{" + key + "}}";
    for (size_t at = page.find(marker); at != std::string::npos;
         at = page.find(marker, at + value.size()))
        page.replace(at, marker.size(), value);
}

// A number with an SI prefix and its unit, to four significant digits:
// 10 Gb/s, 3.125 ps.
std::string with_prefix(double value, const char *unit) {
    static const char *const prefixes[] = {"f", "p", "n", "u", "m", "", "k", "M", "G", "T"};
    int power = 0;
    // Zero has no logarithm and a non-finite value no usable power, so both keep power 0 and no
    // prefix. For 1e10 the logarithm 10 over 3 floors to 3, which gives 10 G; for 3.125e-12, -11.5
    // over 3 floors to -4, which gives 3.125 p. The clamp keeps power + 5 within the ten prefixes,
    // so values beyond either end use the outermost one.
    if (value != 0 && std::isfinite(value))
        power = std::clamp(static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3)), -5, 4);
    char text[64];
    std::snprintf(text, sizeof text, "%.4g %s%s", value / std::pow(10.0, 3 * power),
                  prefixes[power + 5], unit);
    return text;
}

// The space is written only together with a unit, so a bare count has no trailing blank.
std::string fixed(double value, int digits, const char *unit = "") {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s%s", digits, value, *unit ? " " : "", unit);
    return text;
}

// The format must take exactly one double, as snprintf gets nothing else.
std::string general(double value, const char *format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The value at a dotted path of the report, or null.
const json *find(const json &report, const std::string &path) {
    // Goes down one key per round; a missing key, or a value on the way that is not an object,
    // ends the walk with a null pointer. A field that is there but holds JSON null gives a valid
    // pointer, so callers check the type as well. The result points into the report and lasts no
    // longer than it.
    const json *at = &report;
    for (size_t from = 0; at != nullptr;) {
        const size_t dot = path.find('.', from);
        // For the last key dot is npos, and the length then reaches past the end, which substr
        // cuts to the rest of the path.
        const std::string key = path.substr(from, dot - from);
        at = at->is_object() && at->contains(key) ? &(*at)[key] : nullptr;
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    return at;
}

// One summary row: the figure as text, "-" where the run has none; the
// cell names the report's field it shows.
std::string figure_row(const json &report, const std::string &name, const std::string &path,
                       const std::function<std::string(double)> &text) {
    // A missing field and one that is not a number look the same in the table, so callers need no
    // checks of their own for flows that did not run.
    const json *v = find(report, path);
    const std::string value = v != nullptr && v->is_number() ? text(v->get<double>()) : "-";
    // The path goes into the attribute unescaped, so it has to be a plain field name like the
    // literals passed below.
    return "<tr><th>" + escape(name) + "</th><td class=\"number\" data-field=\"" + path + "\">" +
           escape(value) + "</td></tr>\n";
}

std::string summary_table(const json &report) {
    // On a const report, operator[] does not add a missing key, so settings must be present;
    // target_ber may be absent and then counts as 1e-12.
    const double ber_target = report["settings"].value("target_ber", 1e-12);
    // The report holds volts: 0.0123 becomes 12.3 mV.
    const auto mv = [](double v) { return fixed(1e3 * v, 1, "mV"); };
    const auto ui = [](double v) { return fixed(v, 3, "UI"); };
    const auto count = [](double v) { return fixed(v, 0); };
    std::string t = "<table id=\"summary\">\n";
    t += figure_row(report, "channel loss at Nyquist", "channel.loss_at_nyquist_db",
                    [](double v) { return fixed(v, 2, "dB"); });
    t += figure_row(report, "statistical eye height at BER " + general(ber_target, "%.0e"),
                    "statistical.eye_height_v", mv);
    t += figure_row(report, "statistical eye width at BER " + general(ber_target, "%.0e"),
                    "statistical.eye_width_ui", ui);
    t += figure_row(report, "time-domain eye height", "time_domain.eye_height_v", mv);
    t += figure_row(report, "time-domain eye width", "time_domain.eye_width_ui", ui);
    t += figure_row(report, "bits run", "time_domain.bits", count);
    t += figure_row(report, "bits compared after Ignore_Bits", "time_domain.bits_compared", count);
    t += figure_row(report, "bit errors", "time_domain.errors", count);
    t += figure_row(report, "bit slips", "time_domain.slips", count);
    t += figure_row(report, "bit error ratio", "time_domain.ber",
                    [](double v) { return v == 0 ? std::string("0") : general(v, "%.3g"); });
    t += figure_row(report, "BER at most, at 95 % confidence", "time_domain.ber_upper_95",
                    [](double v) { return general(v, "%.2g"); });
    t += figure_row(
        report, "time-domain eye height at BER " + general(ber_target, "%.0e") + ", from the tails",
        "time_domain.eye_height_at_ber_v", mv);
    t += figure_row(
        report, "time-domain eye width at BER " + general(ber_target, "%.0e") + ", from the tails",
        "time_domain.eye_width_at_ber_ui", ui);
    t += figure_row(report, "statistical eye height at the final codes",
                    "statistical_at_final_codes.eye_height_v", mv);
    t += figure_row(report, "statistical eye width at the final codes",
                    "statistical_at_final_codes.eye_width_ui", ui);
    t += figure_row(report, "clock anomalies", "time_domain.clock.anomalies", count);
    t += figure_row(report, "latency", "time_domain.latency_bits",
                    [](double v) { return fixed(v, 0, "bits"); });
    t += figure_row(report, "receiver setting at the end", "time_domain.final.setting", count);
    t += figure_row(report, "receiver phase at the end", "time_domain.final.phase_out",
                    [](double v) { return fixed(v, 0) + "/256 UI"; });
    t += figure_row(report, "time-domain flow", "time_domain.seconds",
                    [](double v) { return fixed(v, 2, "s"); });
    t += "</table>\n";
    // The sentences below the figures, so that the figures' column stays
    // beside their names.
    const json reasons = report.value("flows_differ", json::array());
    // Without reasons the table stands alone, with no heading over an empty list.
    if (reasons.empty())
        return t;
    t += "<h3>Where the flows differ</h3>\n<ul id=\"flows-differ\">\n";
    for (const json &reason : reasons)
        t += "<li>" + escape(text_of(reason)) + "</li>\n";
    return t + "</ul>\n";
}

std::string settings_table(const json &report) {
    const json &s = report["settings"];
    std::string t = "<table id=\"settings\">\n";
    t += figure_row(report, "bit rate", "settings.bit_rate",
                    [](double v) { return with_prefix(v, "b/s"); });
    t += figure_row(report, "samples per bit", "settings.samples_per_bit",
                    [](double v) { return fixed(v, 0); });
    t += figure_row(report, "sample interval", "settings.sample_interval",
                    [](double v) { return with_prefix(v, "s"); });
    t += figure_row(report, "stimulus", "settings.prbs",
                    [](double v) { return "PRBS" + fixed(v, 0); });
    t += figure_row(report, "bits", "settings.bits", [](double v) { return fixed(v, 0); });
    t += figure_row(report, "block", "settings.block_bits",
                    [](double v) { return fixed(v, 0, "bits"); });
    t += figure_row(report, "target BER", "settings.target_ber",
                    [](double v) { return general(v, "%.0e"); });
    // Joins the names of the flows switched on, as in "statistical, time domain"; with none, the
    // row shows a dash.
    std::string flows;
    if (s.contains("flows"))
        for (const auto &[flow, name] :
             {std::pair{"statistical", "statistical"}, std::pair{"time_domain", "time domain"}})
            if (s["flows"].value(flow, false))
                flows += (flows.empty() ? "" : ", ") + std::string(name);
    t += row("flows", flows.empty() ? "-" : flows);
    t += row("channel", text_of(report["channel"]["description"]));
    if (report.contains("ami_link"))
        t += row("ami_link", text_of(report["ami_link"]["version"]) + ", commit " +
                                 text_of(report["ami_link"]["commit"]));
    // One row for each warning, all under the same name.
    for (const json &warning : report.value("warnings", json::array()))
        t += row("warning", text_of(warning));
    return t + "</table>\n";
}

std::string models_table(const json &report) {
    std::string t;
    // The side is both the key in the report and the end of the table's id, model-tx or model-rx.
    // Both models must be in the report.
    for (const char *side : {"tx", "rx"}) {
        const json &m = report["models"][side];
        t += "<table class=\"model\" id=\"model-" + std::string(side) + "\">\n";
        t += row("model", text_of(m["model"]));
        t += row("library", text_of(m["library"]));
        t += row(".ami file", text_of(m["ami_file"]));
        // The parameter strings and the message go in as preformatted text, since they can span
        // several lines.
        t += row("AMI_parameters_in", text_of(m["parameters_in"]), true);
        t += row("AMI_parameters_out", text_of(m["parameters_out"]), true);
        t += row("message", text_of(m["message"]), true);
        t += "</table>\n";
    }
    return t;
}

// The crosstalk lanes, where the run had any: each aggressor's channel
// (file and ports), its pattern, and the peak distortion it adds at the
// victim's data instant (the sum of its cursors' magnitudes there, after
// the receiver's AMI_Init), which closes the eye by up to twice that.
std::string aggressors_table(const json &report) {
    const json *aggressors = find(report, "crosstalk.aggressors");
    // A run without aggressors gets an empty string, which takes the marker out of the page and
    // leaves no heading behind.
    if (aggressors == nullptr || !aggressors->is_array() || aggressors->empty())
        return "";
    std::string t = "<h2>Aggressors</h2>\n<table id=\"aggressors\">\n";
    int k = 0;
    for (const json &a : *aggressors) {
        const std::string n = "aggressor " + std::to_string(++k);
        // The file is the report's own channel.file, the same for all aggressors; without one the
        // row gives the aggressor's channel alone.
        const json *file = find(report, "channel.file");
        const std::string from = file != nullptr && file->is_string() && !file->empty()
                                     ? file->get<std::string>() + ", "
                                     : "";
        t += row(n + ": channel", from + text_of(a.value("channel", json("-"))));
        // The start bit and the amplitude are added where the report has them, as in "PRBS7, from
        // bit 12, amplitude 0.400".
        std::string pattern = "PRBS" + text_of(a.value("prbs", json("-")));
        if (a.contains("start_bit"))
            pattern += ", from bit " + text_of(a["start_bit"]);
        if (a.contains("amplitude") && a["amplitude"].is_number())
            pattern += ", amplitude " + fixed(a["amplitude"].get<double>(), 3);
        t += row(n + ": pattern", pattern);
        // Converted from volts to millivolts; a dash where the report has no number.
        t += row(n + ": peak distortion at the data instant",
                 a.contains("peak_distortion_v") && a["peak_distortion_v"].is_number()
                     ? fixed(1e3 * a["peak_distortion_v"].get<double>(), 1, "mV")
                     : "-");
    }
    return t + "</table>\n";
}

// The jitter analysis's plot, where the run made one.
std::string jitter_section(const std::string &dir) {
    return "<h2>Jitter</h2>\n<figure id=\"figure-jitter\">" + inline_svg(dir, "jitter") +
           "</figure>\n";
}

// The figures the page shows: the report without its long arrays. "</" is
// written "<\/" so the data cannot end its script element.
std::string page_data(const json &report) {
    // Works on copies, so the erasing below leaves the report whole. Sections the run did not
    // produce are left out, not written as null.
    json data;
    for (const char *key : {"settings", "channel", "models", "statistical", "time_domain"})
        if (report.contains(key))
            data[key] = report[key];
    // The check is needed: operator[] on this non-const object would add a null member for a
    // missing key, and erasing a key from null throws.
    if (data.contains("channel"))
        data["channel"].erase("frequency_response");
    for (const char *flow : {"statistical", "time_domain"})
        if (data.contains(flow))
            data[flow].erase("bathtub");
    std::string text = data.dump();
    // In JSON a slash may be written with a backslash before it, so a parser reads the same string
    // back. The search moves on by 3, the length of what was put in.
    for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
        text.replace(at, 2, "<\\/");
    return text;
}

} // namespace

// Everything here comes from the report alone, with no file read, so it can run before the plots
// exist. The markers of the plots and of the data stay in the text for write_page.
PageText page_text(const json &report) {
    PageText text;
    // The figures first, in the order they are put in: what one puts in
    // is there for the next to find, as it always was.
    text.page = kReportTemplate;
    const std::string title = text_of(report["channel"]["description"]);
    // replace() inserts text as it is, so the title is escaped here; the tables have escaped their
    // own cells.
    replace(text.page, "TITLE", escape(title));
    replace(text.page, "SUMMARY", summary_table(report));
    replace(text.page, "SETTINGS", settings_table(report));
    replace(text.page, "MODELS", models_table(report));
    replace(text.page, "AGGRESSORS", aggressors_table(report));
    const json plots = report.value("plots", json::array());
    // The plots are listed by file name, so the jitter section depends on the report's list and
    // not on what happens to lie in the folder.
    text.jitter = std::find(plots.begin(), plots.end(), json("jitter.svg")) != plots.end();
    text.data = page_data(report);
    return text;
}

// Needs the plots finished in dir, as their files are read here; one that cannot be read becomes a
// short note in its place and does not stop the page. The text is taken by value, so the caller's
// copy keeps its markers.
void write_page(const std::string &dir, PageText text) {
    std::string &page = text.page;
    // Without the analysis the marker is replaced by nothing, and the page has no jitter heading.
    replace(page, "JITTER", text.jitter ? jitter_section(dir) : std::string());
    replace(page, "STATISTICAL_EYE_SVG", inline_svg(dir, "statistical_eye"));
    replace(page, "EYE_SVG", inline_svg(dir, "eye"));
    replace(page, "BATHTUB_SVG", inline_svg(dir, "bathtub"));
    replace(page, "PULSE_SVG", inline_svg(dir, "pulse_responses"));
    replace(page, "ADAPTATION_SVG", inline_svg(dir, "adaptation"));
    replace(page, "RESPONSES_SVG", inline_svg(dir, "responses"));
    replace(page, "FREQUENCY_SVG", inline_svg(dir, "frequency_response"));
    // The data goes in last, so text in it that looks like one of the other markers is not filled
    // with a figure, which would break the JSON.
    replace(page, "DATA", text.data);
    const std::string path = (std::filesystem::path(dir) / "report.html").string();
    // A page that cannot be written ends in an exception naming the temporary file, not in a
    // silent return.
    if (!write_atomically(path, page))
        throw std::runtime_error(partial_name(path) + ": cannot write");
}

// The one-step form, for a caller whose plots are already drawn.
void write_page(const std::string &dir, const json &report) { write_page(dir, page_text(report)); }

} // namespace ami_link
