// The check's command: every item on every model, each in a process of its
// own, then check.json, the plots and check.html.
#include "link/check/check_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/check/check_plots.h"
#include "link/check/checks.h"
#include "link/check/golden.h"
#include "link/check/isolation.h"
#include "link/check/kit_models.h"
#include "link/check/verdict.h"

namespace ami_check {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The runners of both platforms: ami_run beside this program, and the one
// of the i386 build with the command that starts it (build/i386/run32).
void find_runners(const CheckOptions &options, CheckSetup &setup) {
    // The paths come from the running binary, not the working folder. If the link cannot be read,
    // all three runner fields stay empty.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return;
    setup.runner64 = (self.parent_path() / "ami_run").string();
    // Three levels up from the program itself: build/x64/bin/prog gives build/i386. A folder given
    // with --i386-build is used as it stands.
    const fs::path i386 = options.i386_build.empty()
                              ? self.parent_path().parent_path().parent_path() / "i386"
                              : fs::path(options.i386_build);
    setup.runner32 = (i386 / "bin" / "ami_run").string();
    // Only the first line of run32 is kept, as the prefix of the 32-bit command. Without that file
    // the prefix stays empty.
    std::ifstream run32(i386 / "run32");
    std::getline(run32, setup.run32_prefix);
}

// Writes beside the target and renames over it, so a reader finds either the old file or the new
// one. The .part file lies in the same folder because a rename works only within one file system.
// A failed write or rename throws, which run_check_command turns into exit status 1.
void write_whole(const fs::path &path, const std::string &text) {
    // The scope closes the stream, and so flushes its buffer, before the rename below.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + part.string());
    }
    fs::rename(part, path);
}

// Makes text fit for HTML content and for quoted attributes. It builds a new string character by
// character, so the ampersand of an inserted entity is not escaped a second time. Bytes of UTF-8
// text pass through unchanged.
std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// An SVG file to inline: cairo names its glyphs and clips alike in every
// file, so each plot's ids get a prefix of their own.
std::string inline_svg(const fs::path &path, const std::string &prefix) {
    // A file that cannot be opened leaves the string empty, so it ends in the "(no plot)" text
    // like a file without an svg element.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    std::string svg = content.str();
    const size_t at = svg.find("<svg");
    if (at == std::string::npos)
        return "<p>(no plot)</p>";
    // Drops the XML declaration and doctype before the root element, which have no place inside an
    // HTML body.
    svg = svg.substr(at);
    // A definition and its references must change together, or the glyphs and clips vanish from
    // the plot. With prefix p2- the id glyph0 becomes p2-glyph0, and so do the href and url forms
    // that point to it.
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"id=\"", "id=\"" + prefix},
                                   {"href=\"#", "href=\"#" + prefix},
                                   {"url(#", "url(#" + prefix}}) {
        // The search goes on behind the inserted text. Each replacement begins with the very
        // pattern searched for, so starting again at p would never end.
        for (size_t p = svg.find(from); p != std::string::npos; p = svg.find(from, p + to.size()))
            svg.replace(p, from.size(), to);
    }
    return svg;
}

// Letters and digits stay and every other byte becomes an underscore, so "rx-a 1" gives "rx_a_1".
// Different names can give the same result; it serves for file names, not as a key.
std::string safe_name(const std::string &s) {
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// The plot of an item that carries plot data; returns its file name.
std::string plot_item(const std::string &dir, const std::string &model, const json &item) {
    if (!item.contains("plot"))
        return "";
    const json &plot = item["plot"];
    const std::string kind = plot.value("kind", "");
    std::vector<Series> series;
    std::string title, x_label = "time (bits)", y_label;
    for (const json &s : plot["series"]) {
        Series one;
        one.name = s.value("name", "");
        if (kind == "block_differences") {
            // These values carry no time axis of their own, so the index of the bit serves as x.
            // Volts become millivolts here and in the branches below: 0.002 V is drawn as 2.
            const std::vector<double> d = s["difference_per_bit_v"].get<std::vector<double>>();
            for (size_t i = 0; i < d.size(); ++i) {
                one.x.push_back(static_cast<double>(i));
                one.y.push_back(1e3 * d[i]);
            }
            title = model + ": output against the whole-waveform run";
            y_label = "largest difference per bit (mV)";
        } else if (kind == "pulse_responses") {
            one.x = s["bits"].get<std::vector<double>>();
            for (double v : s["pulse_v"])
                one.y.push_back(1e3 * v);
            title = model + ": pulse response after AMI_Init";
            y_label = "pulse response (mV)";
        } else if (kind == "step_responses") {
            one.x = s["bits"].get<std::vector<double>>();
            for (double v : s["v"])
                one.y.push_back(1e3 * v);
            title = model + ": step response, adaptation frozen";
            y_label = "step response (mV)";
        } else {
            return "";
        }
        series.push_back(one);
    }
    // Model and kind alone make up the name, so the plots of one model need different kinds to get
    // files of their own.
    const std::string name = safe_name(model) + "_" + kind;
    line_plot(dir, name, title, x_label, y_label, series);
    return name;
}

// Adds the comparison's true or false as 1 or 0. The report is const here, so both arrays must
// already exist: the lookup of a missing key in a const json object is undefined.
int count_of(const json &report, const std::string &status) {
    int n = 0;
    for (const json &model : report["models"])
        for (const json &item : model["items"])
            n += item["verdict"] == status;
    for (const json &item : report["kit_items"])
        n += item["verdict"] == status;
    return n;
}

// The model's messages for the values beyond its ranges, folded.
std::string messages_html(const json &item) {
    if (!item.contains("messages") || item["messages"].empty())
        return "";
    std::string html = "<details><summary>the model's messages one step beyond each "
                       "range</summary><table>";
    for (const json &m : item["messages"])
        html += "<tr><td><code>" + escape(m.value("parameter", "")) + " = " +
                escape(m.value("value", "")) + "</code></td><td><pre>" +
                escape(m.value("message", "")) + "</pre></td></tr>";
    return html + "</table></details>";
}

// The verdict text also selects the style class of the row. Whatever is not a pass, a difference
// or a failure, including a missing verdict, gets the grey "na" class.
std::string row_html(const json &item) {
    const std::string v = item.value("verdict", "");
    const std::string cls = v == kPasses    ? "pass"
                            : v == kDiffers ? "differ"
                            : v == kFails   ? "fail"
                                            : "na";
    return "<tr class=\"" + cls + "\"><td>" + escape(item.value("item", "")) +
           "</td><td class=\"v\">" + escape(v) + "</td><td>" + escape(item.value("figure", "")) +
           "<div class=\"detail\">" + escape(item.value("detail", "")) + "</div>" +
           messages_html(item) + "</td></tr>\n";
}

// Builds the whole page in memory and writes it once. It reads the summary and the plot_file names
// from the report, so both must be set before the call, and the SVG files must already be in dir.
// Text from the kit goes through escape; the plots go in as markup.
void write_html(const fs::path &dir, const json &report) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Kit check: " +
        escape(report["ibs"].get<std::string>()) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:2em;max-width:70em}\n"
        "table{border-collapse:collapse;width:100%;margin-bottom:1.5em}\n"
        "td,th{border:1px solid #ccc;padding:.3em .6em;vertical-align:top;text-align:left}\n"
        "td.v{font-weight:bold;white-space:nowrap}\n"
        "tr.pass td.v{color:#1a7f37}tr.differ td.v{color:#b35900}tr.fail td.v{color:#c00}\n"
        "tr.na td.v{color:#777}.detail{color:#666;font-size:.85em;margin-top:.2em}\n"
        "figure{margin:1em 0}svg{max-width:100%;height:auto}\n</style></head><body>\n"
        "<h1>Kit check</h1>\n<p>Kit <code>" +
        escape(report["kit"].get<std::string>()) + "</code>, read through <code>" +
        escape(report["ibs"].get<std::string>()) + "</code>: <span id=\"summary\">" +
        escape(report["summary"].get<std::string>()) + "</span>.</p>\n";
    for (const json &p : report["kit_problems"])
        page += "<p class=\"fail\">" + escape(p.get<std::string>()) + "</p>\n";
    // One counter runs over all models and the link section, so the prefixes p1-, p2- and so on
    // stay distinct across the page.
    int figure = 0;
    auto plots = [&](const json &items) {
        for (const json &item : items)
            if (item.contains("plot_file"))
                page += "<figure>" +
                        inline_svg(dir / (item["plot_file"].get<std::string>() + ".svg"),
                                   "p" + std::to_string(++figure) + "-") +
                        "</figure>\n";
    };
    for (const json &model : report["models"]) {
        page += "<h2>" + escape(model["name"].get<std::string>()) + " (" +
                escape(model["role"].get<std::string>()) + ")</h2>\n<p><code>" +
                escape(model.value("library", "")) + "</code>, parameters <code>" +
                escape(model.value("parameters", "")) + "</code></p>\n";
        page += "<table><tr><th>item</th><th>verdict</th><th>figure</th></tr>\n";
        for (const json &item : model["items"])
            page += row_html(item);
        page += "</table>\n";
        plots(model["items"]);
    }
    // Without link items the heading is left out as well, rather than standing over an empty
    // table.
    if (!report["kit_items"].empty()) {
        page += "<h2>The link</h2>\n<table><tr><th>item</th><th>verdict</th><th>figure</th></tr>\n";
        for (const json &item : report["kit_items"])
            page += row_html(item);
        page += "</table>\n";
        plots(report["kit_items"]);
    }
    page += "</body></html>\n";
    write_whole(dir / "check.html", page);
}

// Prints the figure, or the detail where there is no figure, so that a failure without numbers
// still shows its reason. The widths only pad: a longer name shifts its line and is not cut.
void print_item(const std::string &model, const json &item) {
    const std::string figure = item.value("figure", "");
    std::printf("  %-22s %-32s %-15s %s\n", model.c_str(), item.value("item", "").c_str(),
                item.value("verdict", "").c_str(),
                (figure.empty() ? item.value("detail", "") : figure).c_str());
}

// Keeps the list flat. A check may return one verdict or an array of them, and the rows and counts
// expect one object per entry.
void add_items(json &items, const json &result) {
    if (result.is_array())
        for (const json &r : result)
            items.push_back(r);
    else
        items.push_back(result);
}

} // namespace

// The options are bound by reference and filled in during parsing, so the struct must outlive the
// parse. The defaults shown in the help are the values it holds at this moment.
CLI::App *add_check_command(CLI::App &app, CheckOptions &options) {
    CLI::App *check = app.add_subcommand(
        "check", "Check a model kit read through its .ibs file: block sizes, oversampling, "
                 "Init linearity, Init against GetWave, independence, parameter ranges, both "
                 "platforms and golden data; writes check.json and check.html");
    check->add_option("-o,--out", options.out, "Output folder of the report")
        ->capture_default_str();
    check->add_option("--i386-build", options.i386_build,
                      "The i386 build folder with bin/ami_run and run32 (default: the i386 "
                      "folder beside this program's build)");
    check->add_option("--seconds", options.seconds, "Time allowed for one item of one model")
        ->capture_default_str();
    check->add_flag("--write-golden", options.write_golden,
                    "Write the kit's golden data (golden/<Model>.json) from this platform's "
                    "libraries instead of checking");
    // Arguments that the subcommand does not know are passed on to the parent app, so the parent's
    // options may also follow the word "check".
    check->fallthrough();
    return check;
}

namespace {

int run_check(const CheckOptions &options, const std::string &kit_dir) {
    const auto started = std::chrono::steady_clock::now();
    const Kit kit = read_kit(kit_dir);
    // A kit without any model ends here with status 1 and no report. The first problem found while
    // reading is the message, with a general text if none was recorded.
    if (kit.ibs.empty() || kit.models.empty()) {
        std::fprintf(stderr, "ami_link check: %s\n",
                     kit.problems.empty() ? (kit_dir + ": no model with an [Algorithmic "
                                                       "Model] in the .ibs file")
                                                .c_str()
                                          : kit.problems[0].c_str());
        return 1;
    }
    CheckSetup setup;
    find_runners(options, setup);

    // This mode returns before the output folder is made, so it leaves no report. Models with a
    // problem are passed over.
    if (options.write_golden) {
        const fs::path golden = fs::path(kit_dir) / "golden";
        fs::create_directories(golden);
        for (const KitModel &model : kit.models) {
            if (!model.problem.empty())
                continue;
            // The work runs in another process, so only the returned JSON comes back; a change to
            // a captured variable would be lost.
            const json data = isolated("golden data", options.seconds, [&](CallMarker &marker) {
                return make_golden(model, setup, marker);
            });
            // A result without cases carries its reason in detail. The run stops at this model,
            // and the golden files of earlier models stay written.
            if (!data.contains("cases")) {
                std::fprintf(stderr, "ami_link check: %s: %s\n", model.name.c_str(),
                             data.value("detail", "").c_str());
                return 1;
            }
            write_whole(golden / (model.name + ".json"), data.dump());
            std::printf("golden data: %s\n", (golden / (model.name + ".json")).c_str());
        }
        return 0;
    }

    // Made before the first check, because plots are written here as the models are done. A folder
    // that cannot be created throws now and not after the long runs.
    fs::create_directories(options.out);
    json report = {{"kit", kit_dir}, {"ibs", kit.ibs}, {"kit_problems", kit.problems}};
    // Both arrays are created even if they stay empty, since count_of and write_html go through
    // them without asking.
    report["models"] = json::array();
    report["kit_items"] = json::array();
    std::printf("check of %s\n", kit.ibs.c_str());
    for (const std::string &problem : kit.problems)
        std::printf("  %s\n", problem.c_str());
    // The first runnable model of each role, for the link check after the loop. They point into
    // kit.models, which is const and lives to the end of the function.
    const KitModel *tx = nullptr, *rx = nullptr;
    for (const KitModel &model : kit.models) {
        json entry = {
            {"name", model.name},         {"role", model.transmitter ? "transmitter" : "receiver"},
            {"library", model.library},   {"library32", model.library32},
            {"ami_file", model.ami_file}, {"parameters", model.parameters}};
        json items = json::array();
        if (!model.problem.empty()) {
            // A model that cannot be run still gets one failing item, so it shows in the table and
            // the counts and makes the exit status 2.
            items.push_back(verdict("kit", kFails, model.problem, "the model cannot be run"));
        } else {
            if (model.transmitter && tx == nullptr)
                tx = &model;
            if (!model.transmitter && rx == nullptr)
                rx = &model;
            using Check = std::function<json(CallMarker &)>;
            // The order here is the order of the rows in the report. The lambdas hold references
            // to this turn's model and to setup, so they must be used within the turn.
            const std::vector<std::pair<std::string, Check>> checks = {
                {"block sizes", [&](CallMarker &m) { return check_block_sizes(model, setup, m); }},
                {"oversampling",
                 [&](CallMarker &m) { return check_oversampling(model, setup, m); }},
                {"Init linearity", [&](CallMarker &m) { return check_linearity(model, setup, m); }},
                {"Init against GetWave",
                 [&](CallMarker &m) { return check_init_against_getwave(model, setup, m); }},
                {"independence and repeatability",
                 [&](CallMarker &m) { return check_independence(model, setup, m); }},
                {"parameter ranges", [&](CallMarker &m) { return check_ranges(model, setup, m); }},
                {"both platforms", [&](CallMarker &) { return check_platforms(model, setup); }},
                {"golden data", [&](CallMarker &m) { return check_golden(model, kit_dir, m); }},
            };
            // The time limit applies to each check afresh: with 300 seconds, eight checks may take
            // up to 2400 per model.
            for (const auto &[name, check] : checks)
                add_items(items, isolated(name, options.seconds, check));
        }
        // By reference, because the items are changed before they are copied into the entry below.
        for (json &item : items) {
            const std::string file = plot_item(options.out, model.name, item);
            if (!file.empty())
                item["plot_file"] = file;
            // The curves are needed only for drawing; check.json keeps the file name instead.
            // Erasing an absent key does nothing.
            item.erase("plot");
            print_item(model.name, item);
        }
        entry["items"] = items;
        report["models"].push_back(entry);
    }
    // The link needs both ends. A kit with only transmitters or only receivers leaves kit_items
    // empty, which is not counted as a failure.
    if (tx != nullptr && rx != nullptr) {
        json item =
            isolated("link at 16/32/64 samples per bit", options.seconds,
                     [&](CallMarker &m) { return check_link_oversampling(*tx, *rx, setup, m); });
        print_item("link", item);
        report["kit_items"].push_back(item);
    }
    // Counted only after the last item is in, the link's included.
    const int passes = count_of(report, kPasses), differs = count_of(report, kDiffers),
              fails = count_of(report, kFails), not_applicable = count_of(report, kNotApplicable);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "%d items pass, %d differ, %d fail, %d not applicable (%.1f s)", passes, differs,
                  fails, not_applicable, seconds);
    report["summary"] = summary;
    report["counts"] = {{"passes", passes},
                        {"differs", differs},
                        {"fails", fails},
                        {"not_applicable", not_applicable}};
    // The summary and counts must be in the report by now. The JSON goes first, so the numbers are
    // on disk even if the page then fails.
    write_whole(fs::path(options.out) / "check.json", report.dump(2));
    write_html(options.out, report);
    std::printf("check: %s\nreport: %s/check.json\npage: %s/check.html\n", summary,
                options.out.c_str(), options.out.c_str());
    // Items that are not applicable do not matter here: 12 passes and 1 not applicable give 0,
    // while a single difference gives 2.
    return differs + fails > 0 ? 2 : 0;
}

} // namespace

int run_check_command(const CheckOptions &options, const std::string &kit_dir) {
    // Exceptions from reading, plotting or writing end here as status 1, which keeps them apart
    // from the 2 of a completed check with findings.
    try {
        return run_check(options, kit_dir);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ami_link check: %s\n", error.what());
        return 1;
    }
}

} // namespace ami_check
