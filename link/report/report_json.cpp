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

json pulse_responses_json(const LinkConfig &config, const LinkResult &result) {
    return {{"sample_interval", config.sample_interval()},
            {"channel", result.pulse_channel},
            {"channel_tx", result.pulse_tx},
            {"channel_tx_rx", result.pulse_rx}};
}

// The receiver's codes in its last report.
json final_codes_json(const AdaptationTrace &trace) {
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

// Every report of the receiver with the bit it followed; with its codes
// where every report could be read back. Where a point stands for several
// reports: how many, from which bit, and the lowest and highest of its
// codes.
json adaptation_json(const LinkResult &result, const AdaptationTrace &trace) {
    json history = json::array();
    const bool parsed = trace.bit.size() == result.adaptation.size();
    const bool merged = !trace.phase_low.empty();
    for (size_t i = 0; i < result.adaptation.size(); ++i) {
        const AdaptationPoint &p = result.adaptation[i];
        json point = {{"bit", p.bit}, {"report", p.report}};
        if (parsed) {
            point["phase_out"] = trace.phase[i];
            json codes = json::array();
            for (const auto &code : trace.codes)
                codes.push_back(code[i]);
            point["codes"] = codes;
        }
        if (merged) {
            point["reports"] = p.reports;
            point["first_bit"] = p.first_bit;
            if (p.read) {
                point["phase_out_range"] = {p.low[0], p.high[0]};
                point["codes_low"] = std::vector<int>(p.low + 1, p.low + kReportCodes);
                point["codes_high"] = std::vector<int>(p.high + 1, p.high + kReportCodes);
            }
        }
        history.push_back(point);
    }
    return history;
}

} // namespace

double bit_error_ratio(const LinkResult &result) {
    return result.bits_compared > 0
               ? static_cast<double>(result.errors) / static_cast<double>(result.bits_compared)
               : 0.0;
}

double seconds_per_sample(const LinkConfig &config, const LinkResult &result) {
    return result.seconds / static_cast<double>(result.bits_run * config.samples_per_bit);
}

AdaptationTrace read_adaptation(const std::vector<AdaptationPoint> &points) {
    AdaptationTrace trace;
    const bool merged = std::any_of(points.begin(), points.end(),
                                    [](const AdaptationPoint &p) { return p.reports > 1; });
    for (const AdaptationPoint &p : points) {
        const ReportCodes r = read_report_codes(p.report);
        if (!r.readable)
            continue;
        trace.bit.push_back(static_cast<double>(p.bit));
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
    if (config.rx_noise_v > 0 || config.jitter.any())
        report["settings"]["impairments"] = impairments_settings_json(config);
    report["channel"] = channel_json(config, channel, result);
    report["models"] = {{"tx", model_json(tx, result.tx_init)},
                        {"rx", model_json(rx, result.rx_init)}};
    report["pulse_responses"] = pulse_responses_json(config, result);
    if (!channel.aggressors.empty())
        report["crosstalk"] = crosstalk_json(config, channel, result);
    if (config.statistical) {
        report["statistical"] = eye_json(result.statistical);
        if (config.rx_noise_v > 0 || config.jitter.any())
            report["statistical"]["impairments"] = statistical_impairments_json(config, result);
    }
    if (config.time_domain) {
        report["time_domain"] = time_domain_json(config, rx, result, trace);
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
        report["adaptation"] = adaptation_json(result, trace);
        if (result.adaptation_per_point > 1)
            report["adaptation_merged"] = {{"reports", result.adaptation_reports},
                                           {"points", result.adaptation.size()},
                                           {"reports_per_point", result.adaptation_per_point}};
    }
    report["plots"] = plots;
    report["page"] = "report.html";
    write_atomically((std::filesystem::path(dir) / "report.json").string(), report.dump(2) + "\n");
    return report;
}

namespace {

// A top-level value of a report as write_report lays it out (keys two
// spaces in, an array's closing bracket on a line of its own there), read
// from the text alone: the report's histories make it large to parse.
// Discarded where the text is laid out otherwise.
json top_level_value(const std::string &text, const std::string &key) {
    const std::string marker = "\n  \"" + key + "\": ";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return json(json::value_t::discarded);
    const size_t from = at + marker.size();
    size_t to = text.find('\n', from);
    if (text.compare(from, 2, "[\n") == 0) {
        const size_t close = text.find("\n  ]", from);
        to = close == std::string::npos ? close : close + 4;
    }
    if (to == std::string::npos)
        return json(json::value_t::discarded);
    if (to > from && text[to - 1] == ',')
        --to;
    return json::parse(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(to),
                       nullptr, false);
}

// The report's page and plots: from the text where it is laid out as
// written, else parsed whole.
json report_files(const std::string &text) {
    json files = json::object();
    const json page = top_level_value(text, "page"), plots = top_level_value(text, "plots");
    if (!page.is_discarded() && !plots.is_discarded() && text.compare(0, 2, "{\n") == 0) {
        files["page"] = page;
        files["plots"] = plots;
        return files;
    }
    return json::parse(text, nullptr, false);
}

} // namespace

std::vector<std::string> report_outputs(const std::string &dir) {
    std::ifstream in(std::filesystem::path(dir) / "report.json", std::ios::binary);
    if (!in)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const json report = report_files(text);
    if (report.is_discarded() || !report.is_object())
        return {};
    std::vector<std::string> files = {"report.json"};
    if (report.contains("page") && report["page"].is_string())
        files.push_back(report["page"].get<std::string>());
    if (report.contains("plots") && report["plots"].is_array())
        for (const json &plot : report["plots"])
            if (plot.is_string())
                files.push_back(plot.get<std::string>());
    return files;
}

} // namespace ami_link
