// report.json with nlohmann-json.
#include "link/report/report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kit_reader/ami_file.h"
#include "link/atomic_file.h"
#include "link/crosstalk/crosstalk_report.h"
#include "link/jitter/jitter_report.h"
#include "link/version.h"

namespace ami_link {

namespace {

using nlohmann::json;

// One layout for the statistical eye, the time-domain eye and the statistical eye at the final
// codes, so their figures can be compared key by key.
json eye_json(const EyeFigures &eye) {
    return {{"eye_height_v", eye.height},
            {"eye_width_ui", eye.width_ui},
            {"phase_ui", eye.phase_ui},
            {"best_eye_height_v", eye.best_height},
            {"best_phase_ui", eye.best_phase_ui},
            {"eye_height_at_ber_v", eye.height_at_ber},
            {"eye_width_at_ber_ui", eye.width_at_ber_ui},
            {"bathtub", {{"phase_ui", eye.bathtub.phase_ui}, {"ber", eye.bathtub.ber}}}};
}

// What went into the model comes from the setup, what it gave back from the run of its AMI_Init.
json model_json(const ModelSetup &setup, const ModelRun &run) {
    return {{"model", setup.model},
            {"library", setup.library},
            {"ami_file", setup.ami_file},
            {"parameters_in", setup.parameters},
            {"parameters_out", run.parameters_out},
            {"message", run.message},
            {"ignore_bits", setup.ignore_bits}};
}

json settings_json(const LinkConfig &config) {
    return {{"bit_rate", config.bit_rate},
            {"samples_per_bit", config.samples_per_bit},
            {"sample_interval", config.sample_interval()},
            {"prbs", config.prbs},
            {"bits", config.bits},
            {"block_bits", config.block_bits},
            {"target_ber", config.target_ber},
            {"flows", {{"statistical", config.statistical}, {"time_domain", config.time_domain}}}};
}

// The channel as run; a Touchstone file's also with its frequency response
// and how much of its energy comes early.
json channel_json(const LinkConfig &config, const Channel &channel, const LinkResult &result) {
    json out = {{"description", channel.description},
                {"file", channel.file},
                {"samples", channel.impulse.size()},
                {"loss_at_nyquist_db", result.channel_loss_db},
                {"nyquist_hz", config.bit_rate / 2}};
    // The frequency points decide whether there is a response to report; the energy and causality
    // figures go with it and are left out together with it.
    if (!channel.response.freq_hz.empty()) {
        out["frequency_response"] = {{"freq_hz", channel.response.freq_hz},
                                     {"insertion_loss_db", channel.response.insertion_loss_db},
                                     {"return_loss_in_db", channel.response.return_loss_in_db},
                                     {"return_loss_out_db", channel.response.return_loss_out_db}};
        out["energy_before_arrival"] = channel.energy_before_arrival;
        out["causality_warning"] = channel.causality_warning;
    }
    if (!channel.warnings.empty())
        out["warnings"] = channel.warnings;
    if (!channel.ports.empty())
        out["ports"] = channel.ports;
    return out;
}

// The receiver's codes in its last report.
json final_codes_json(const AdaptationTrace &trace) {
    // Needs a trace that isn't empty, or the index would wrap around; time_domain_json checks
    // that. read_adaptation skips what it can't read, so this is the last readable report, which
    // needn't be the last one received.
    const size_t last = trace.bit.size() - 1;
    return {
        {"setting", trace.codes[0][last]},
        {"taps",
         {trace.codes[1][last], trace.codes[2][last], trace.codes[3][last], trace.codes[4][last]}},
        {"offset_code", trace.codes[5][last]},
        {"phase_out", trace.phase[last]}};
}

json time_domain_json(const LinkConfig &config, const ModelSetup &rx, const LinkResult &result,
                      const AdaptationTrace &trace) {
    // Starts from the eye's members and adds the run's own beside them, so the eye figures sit
    // directly in the time_domain object.
    json td = eye_json(result.time_domain);
    td["bits"] = result.bits_run;
    td["ignore_bits"] = rx.ignore_bits;
    td["bits_compared"] = result.bits_compared;
    td["errors"] = result.errors;
    td["ber"] = bit_error_ratio(result);
    td["ber_upper_95"] = result.count.ber_upper_95;
    td["slips"] = result.count.slips;
    td["bits_unlocked"] = result.count.bits_unlocked;
    td["final_latency_bits"] = result.count.final_latency;
    td["clock"] = {{"edges", result.clocks.edges},
                   {"anomalies", result.clocks.anomalies},
                   {"interpolated", result.clocks.interpolated},
                   {"dropped", result.clocks.dropped},
                   {"bits_lost", result.clocks.bits_lost}};
    td["latency_bits"] = result.latency_bits;
    td["seconds"] = result.seconds;
    td["seconds_per_sample"] = seconds_per_sample(config, result);
    if (!trace.bit.empty())
        td["final"] = final_codes_json(trace);
    return td;
}

// report.json's two long parts, the receiver's reports and the pulse
// responses, laid out straight as text: as a tree they cost most of the
// report's time, to build, to lay out and to free. Every value goes through
// the library's own serializer and the layout is its dump(2)'s, so the text
// is the tree's, byte for byte.
class LaidOut {
  public:
    // The text of a value that sits `indent` spaces in.
    LaidOut(std::string &out, unsigned indent)
        : out_(out), values_(nlohmann::detail::output_adapter<char, std::string>(out), ' '),
          indent_(indent) {}

    void begin_object() { begin('}'); }
    void begin_array() { begin(']'); }
    // The next member of the object open.
    void key(const char *name) {
        // A member starts like an array element, with separator and indent, then its name. The
        // name is written without escaping, so it must be plain text that needs none. One value,
        // object or array has to follow.
        next();
        out_ += '"';
        out_ += name;
        out_ += "\": ";
    }
    // The next element of the array open.
    void next() {
        // Needs an open object or array. The first entry gets just a line break, later ones a
        // comma before it, so no comma has to be taken back at the end.
        Open &open = open_.back();
        out_ += open.empty ? "\n" : ",\n";
        open.empty = false;
        out_.append(indent_, ' ');
    }
    // Pretty-printed in steps of 2 from the current indent, without escaping non-ASCII text, as
    // dump(2) does. The serializer appends to the same string as the other methods, so calls come
    // out in the order they are made.
    void value(const json &v) { values_.dump(v, true, false, 2, indent_); }
    void end() {
        const Open open = open_.back();
        open_.pop_back();
        indent_ -= 2;
        // An empty object or array closes on the same line, as {} or [], which is how dump writes
        // it; otherwise the bracket goes on its own line at the outer indent.
        if (!open.empty) {
            out_ += '\n';
            out_.append(indent_, ' ');
        }
        out_ += open.close;
    }

    // Takes a half-open range: to is one past the last value, and from equal to to gives [].
    template <typename T> void array(const T *from, const T *to) {
        begin_array();
        for (const T *v = from; v != to; ++v) {
            next();
            value(*v);
        }
        end();
    }

  private:
    // One entry per object or array still open, innermost last: the bracket that will close it and
    // whether anything has been written in it.
    struct Open {
        char close;
        bool empty;
    };
    // Raises the indent by 2, which end() takes back, so each begin needs its end. With a starting
    // indent of 2, elements stand at 4 and the closing bracket at 2.
    void begin(char close) {
        out_ += close == '}' ? '{' : '[';
        open_.push_back({close, true});
        indent_ += 2;
    }
    std::string &out_;
    nlohmann::detail::serializer<json> values_;
    unsigned indent_;
    std::vector<Open> open_;
};

// Every report of the receiver with the bit it followed; with its codes
// where every report could be read back. Where a point stands for several
// reports: how many, from which bit, and the lowest and highest of its
// codes. The members in the tree's order, by name.
void adaptation_text(std::string &out, const LinkResult &result, const AdaptationTrace &trace) {
    // Indent 2, because the text becomes the value of a top-level key.
    LaidOut text(out, 2);
    // The trace leaves out unreadable reports, so its index i matches point i only when the sizes
    // agree. With one report unreadable, codes and phase_out are left out for every point rather
    // than shifted to the wrong bit.
    const bool parsed = trace.bit.size() == result.adaptation.size();
    // read_adaptation fills phase_low only if some point stands for more than one report, so its
    // being non-empty marks a merged history.
    const bool merged = !trace.phase_low.empty();
    text.begin_array();
    for (size_t i = 0; i < result.adaptation.size(); ++i) {
        const AdaptationPoint &p = result.adaptation[i];
        // Lowest and highest codes are written only for points marked as read; the other points of
        // a merged history still get first_bit and reports.
        const bool range = merged && p.read;
        text.next();
        text.begin_object();
        // The keys from here on must stay in alphabetical order, bit to reports, because the
        // library's json object sorts its members by name. A new key has to go in at its sorted
        // place, or the text would differ from a dumped tree.
        text.key("bit");
        text.value(p.bit);
        if (parsed) {
            text.key("codes");
            text.begin_array();
            for (const auto &code : trace.codes) {
                text.next();
                text.value(code[i]);
            }
            text.end();
        }
        if (range) {
            text.key("codes_high");
            // Entry 0 is the phase, which goes out apart as phase_out_range, so the codes start at
            // 1.
            text.array(p.high + 1, p.high + kReportCodes);
            text.key("codes_low");
            text.array(p.low + 1, p.low + kReportCodes);
        }
        if (merged) {
            text.key("first_bit");
            text.value(p.first_bit);
        }
        if (parsed) {
            text.key("phase_out");
            text.value(trace.phase[i]);
        }
        if (range) {
            const int span[2] = {p.low[0], p.high[0]};
            text.key("phase_out_range");
            text.array(span, span + 2);
        }
        text.key("report");
        text.value(p.report);
        if (merged) {
            text.key("reports");
            text.value(p.reports);
        }
        text.end();
    }
    text.end();
}

void pulse_responses_text(std::string &out, const LinkConfig &config, const LinkResult &result) {
    LaidOut text(out, 2);
    text.begin_object();
    // Listed in alphabetical order, with sample_interval after them, to match the order of a
    // dumped object.
    for (const auto &[name, pulse] :
         {std::pair{"channel", &result.pulse_channel}, std::pair{"channel_tx", &result.pulse_tx},
          std::pair{"channel_tx_rx", &result.pulse_rx}}) {
        text.key(name);
        text.array(pulse->data(), pulse->data() + pulse->size());
    }
    text.key("sample_interval");
    text.value(config.sample_interval());
    text.end();
}

// The report's text: the tree laid out, with the value of each top-level
// key of `parts` (null in the tree) replaced by its text.
std::string with_parts(const json &report,
                       const std::vector<std::pair<std::string, std::string>> &parts) {
    const std::string tree = report.dump(2);
    // The extra one is for the final line break. The nulls that get replaced are counted too, so
    // the reserve is slightly more than needed and the text is not reallocated while it grows.
    size_t length = tree.size() + 1;
    for (const auto &part : parts)
        length += part.second.size();
    std::string text;
    text.reserve(length);
    size_t at = 0;
    for (const auto &[key, value] : parts) {
        // The line break and exactly two spaces pin the marker to a top-level key: nested keys sit
        // deeper, and a line break inside a string is dumped escaped. The closing quote keeps
        // adaptation from matching adaptation_merged.
        const std::string marker = "\n  \"" + key + "\": null";
        // The search goes on from the last replacement, so parts must be in the order of the
        // dumped keys, which is alphabetical. A part out of order, or whose key isn't null in the
        // tree, ends in the exception below.
        const size_t found = tree.find(marker, at);
        if (found == std::string::npos)
            throw std::logic_error("report.json: no place for " + key);
        // The 4 is the length of null: copy up to it, put the value in, and go on after it. The
        // adaptation marker has 21 characters, so found at 100 it gives to = 117 and at = 121.
        const size_t to = found + marker.size() - 4;
        text.append(tree, at, to - at);
        text += value;
        at = to + 4;
    }
    text.append(tree, at, std::string::npos);
    text += '\n';
    return text;
}

} // namespace

double bit_error_ratio(const LinkResult &result) {
    // The casts make this a floating-point division: 3 errors in 1000 bits give 0.003.
    return result.bits_compared > 0
               ? static_cast<double>(result.errors) / static_cast<double>(result.bits_compared)
               : 0.0;
}

double seconds_per_sample(const LinkConfig &config, const LinkResult &result) {
    // Needs at least one bit run and one sample per bit. For example, 2 seconds for 1000 bits of
    // 32 samples is 62.5 microseconds per sample.
    return result.seconds / static_cast<double>(result.bits_run * config.samples_per_bit);
}

AdaptationTrace read_adaptation(const std::vector<AdaptationPoint> &points) {
    AdaptationTrace trace;
    // Decided over all points first, so that the range vectors are either filled for each readable
    // point or stay empty altogether.
    const bool merged = std::any_of(points.begin(), points.end(),
                                    [](const AdaptationPoint &p) { return p.reports > 1; });
    for (const AdaptationPoint &p : points) {
        const ReportCodes r = last_report_codes(p);
        // Skipping the point for all vectors at once keeps them equally long, so one index means
        // the same report in each. The trace may then be shorter than points, which
        // adaptation_text checks for.
        if (!r.readable)
            continue;
        trace.bit.push_back(static_cast<double>(p.bit));
        // A report's code 0 is the phase and codes 1 to 6 are the trace's codes 0 to 5, hence the
        // k + 1 here and in the ranges below.
        trace.phase.push_back(r.code[0]);
        for (int k = 0; k < 6; ++k)
            trace.codes[k].push_back(r.code[k + 1]);
        if (!merged)
            continue;
        trace.phase_low.push_back(p.low[0]);
        trace.phase_high.push_back(p.high[0]);
        for (int k = 0; k < 6; ++k) {
            trace.codes_low[k].push_back(p.low[k + 1]);
            trace.codes_high[k].push_back(p.high[k + 1]);
        }
    }
    return trace;
}

json write_report(const std::string &dir, const LinkConfig &config, const Channel &channel,
                  const ModelSetup &tx, const ModelSetup &rx, const LinkResult &result,
                  const AdaptationTrace &trace, const std::vector<std::string> &plots) {
    json report;
    report["ami_link"] = {{"version", version()}, {"commit", commit()}};
    report["warnings"] = result.warnings;
    report["settings"] = settings_json(config);
    // The impairments appear only when noise or jitter is set; the same condition guards them
    // under statistical, so the two come and go together.
    if (config.rx_noise_v > 0 || config.jitter.any())
        report["settings"]["impairments"] = impairments_settings_json(config);
    report["channel"] = channel_json(config, channel, result);
    report["models"] = {{"tx", model_json(tx, result.tx_init)},
                        {"rx", model_json(rx, result.rx_init)}};
    // Laid out apart, in the order of the keys: the adaptation first.
    std::vector<std::pair<std::string, std::string>> parts;
    // The null holds the key's place in the tree until with_parts puts the text there. Each entry
    // in parts needs such a null, and adaptation must be added before pulse_responses.
    if (config.time_domain) {
        parts.emplace_back("adaptation", std::string());
        adaptation_text(parts.back().second, result, trace);
        report["adaptation"] = nullptr;
    }
    parts.emplace_back("pulse_responses", std::string());
    pulse_responses_text(parts.back().second, config, result);
    report["pulse_responses"] = nullptr;
    if (!channel.aggressors.empty())
        report["crosstalk"] = crosstalk_json(config, channel, result);
    if (config.statistical) {
        report["statistical"] = eye_json(result.statistical);
        if (config.rx_noise_v > 0 || config.jitter.any())
            report["statistical"]["impairments"] = statistical_impairments_json(config, result);
    }
    if (config.time_domain) {
        report["time_domain"] = time_domain_json(config, rx, result, trace);
        // These figures depend on the codes the time domain ended on, so they are written only
        // inside the time-domain branch and with the parameters that gave them.
        if (result.has_final) {
            json at_final = eye_json(result.statistical_final);
            at_final["parameters_in"] = result.rx_final_parameters;
            at_final["message"] = result.rx_final_init.message;
            report["statistical_at_final_codes"] = at_final;
        }
        if (!result.differences.empty())
            report["flows_differ"] = result.differences;
        if (result.has_jitter)
            report["jitter"] = jitter_json(result.jitter);
        // Tells a reader of the file that the adaptation points stand for several reports each; it
        // is left out where each report has its own point.
        if (result.adaptation_per_point > 1)
            report["adaptation_merged"] = {{"reports", result.adaptation_reports},
                                           {"points", result.adaptation.size()},
                                           {"reports_per_point", result.adaptation_per_point}};
    }
    report["plots"] = plots;
    report["page"] = "report.html";
    // The whole text is assembled before the file is touched, so an exception from with_parts
    // leaves an earlier report.json as it was.
    write_atomically((std::filesystem::path(dir) / "report.json").string(),
                     with_parts(report, parts));
    // In the returned tree, adaptation and pulse_responses are still null; their values exist only
    // in the written text.
    return report;
}

namespace {

// A top-level value of a report as write_report lays it out (keys two
// spaces in, an array's closing bracket on a line of its own there), read
// from the text alone: the report's histories make it large to parse.
// Discarded where the text is laid out otherwise.
json top_level_value(const std::string &text, const std::string &key) {
    // The leading line break is there even for the first key, since the text opens with a brace on
    // a line of its own. Two spaces exclude nested keys of the same name.
    const std::string marker = "\n  \"" + key + "\": ";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return json(json::value_t::discarded);
    const size_t from = at + marker.size();
    size_t to = text.find('\n', from);
    // An array with elements spans several lines and ends at the first bracket exactly two spaces
    // in; nested ones close deeper. The 4 steps past the line break, two spaces and bracket. An
    // empty array is [] on one line and takes the path of a plain value.
    if (text.compare(from, 2, "[\n") == 0) {
        const size_t close = text.find("\n  ]", from);
        to = close == std::string::npos ? close : close + 4;
    }
    if (to == std::string::npos)
        return json(json::value_t::discarded);
    // A one-line value that isn't the last member ends in a comma, which is not part of it:
    // "report.html", becomes "report.html". After a multi-line array, to already stands before the
    // comma.
    if (to > from && text[to - 1] == ',')
        --to;
    // With exceptions off, malformed text gives a discarded value, which report_files answers by
    // parsing the whole text.
    return json::parse(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(to),
                       nullptr, false);
}

// The report's page and plots: from the text where it is laid out as
// written, else parsed whole.
json report_files(const std::string &text) {
    json files = json::object();
    const json page = top_level_value(text, "page"), plots = top_level_value(text, "plots");
    // Both values must be found and the text must open as dump(2) opens it; if any of this fails,
    // neither piece is used.
    if (!page.is_discarded() && !plots.is_discarded() && text.compare(0, 2, "{\n") == 0) {
        files["page"] = page;
        files["plots"] = plots;
        return files;
    }
    return json::parse(text, nullptr, false);
}

} // namespace

std::vector<std::string> report_outputs(const std::string &dir) {
    std::string text;
    if (!read_whole_file((std::filesystem::path(dir) / "report.json").string(), text))
        return {};
    const json report = report_files(text);
    // Text that parses but isn't an object, such as a bare array, counts as unreadable, because
    // the lookups below need an object.
    if (report.is_discarded() || !report.is_object())
        return {};
    std::vector<std::string> files = {"report.json"};
    // contains comes first because indexing a const json object with an absent key is not allowed.
    // A page or plot of another type is passed over, and the rest are still listed.
    if (report.contains("page") && report["page"].is_string())
        files.push_back(report["page"].get<std::string>());
    if (report.contains("plots") && report["plots"].is_array())
        for (const json &plot : report["plots"])
            if (plot.is_string())
                files.push_back(plot.get<std::string>());
    return files;
}

} // namespace ami_link
