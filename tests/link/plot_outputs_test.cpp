// Plots drawn by forked children (their status, a child left running) and
// the list of files a previous run's report.json names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/report/page.h"
#include "link/report/plot_child.h"
#include "link/report/report.h"

namespace {

namespace fs = std::filesystem;
using ami_link::PlotChild;
using nlohmann::json;

fs::path fresh_folder() {
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("plot_outputs_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path &file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the child did, as wait() reports it; the parent's memory is the
// child's copy, so only the file tells what ran.
TEST(PlotChildTest, WaitReportsHowTheChildEnded) {
    const fs::path dir = fresh_folder();
    struct Case {
        const char *name;
        void (*draw)(const fs::path &);
        bool succeeded;
        const char *file; // what the child left in dir/out
    };
    const Case cases[] = {
        {"draws and ends", [](const fs::path &d) { std::ofstream(d / "out") << "drawn"; }, true,
         "drawn"},
        {"throws", [](const fs::path &) { throw std::runtime_error("no plot"); }, false, ""},
        {"throws after a partial file",
         [](const fs::path &d) {
             std::ofstream(d / "out") << "half";
             throw std::runtime_error("stopped");
         },
         false, "half"},
        {"ends with status 3", [](const fs::path &) { _exit(3); }, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "out");
        bool ran_here = false;
        PlotChild child([&] {
            ran_here = true;
            c.draw(dir);
        });
        EXPECT_EQ(child.wait(), c.succeeded);
        EXPECT_FALSE(ran_here) << "draw() runs in the child only";
        EXPECT_EQ(slurp(dir / "out"), c.file);
        EXPECT_FALSE(child.wait()) << "a child is waited for once";
    }
}

// A run that fails while a child draws ends it: the destructor kills and
// reaps a child that would otherwise draw for a minute.
TEST(PlotChildTest, ChildNotWaitedForIsEnded) {
    const fs::path dir = fresh_folder();
    const auto start = std::chrono::steady_clock::now();
    {
        PlotChild child([&] {
            std::ofstream(dir / "started") << "yes";
            sleep(60);
            std::ofstream(dir / "finished") << "yes";
        });
        for (int i = 0; i < 1000 && !fs::exists(dir / "started"); ++i)
            usleep(10000);
    }
    EXPECT_TRUE(fs::exists(dir / "started"));
    EXPECT_FALSE(fs::exists(dir / "finished"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Each plot in exactly one group, the groups together the files
// plot_files names: a plot left out of its group would be missing where
// each plot has a child of its own.
TEST(PlotGroupsTest, EachPlotInOneGroupWhereTheRunHasIt) {
    using ami_link::PlotGroup;
    using ami_link::PlotId;
    struct Case {
        const char *name;
        bool statistical, time_domain, adaptation, jitter;
        std::vector<PlotId> init, time, final_codes;
    };
    const Case cases[] = {
        {"both flows, adaptation and jitter",
         true,
         true,
         true,
         true,
         {PlotId::kStatisticalEye, PlotId::kPulses, PlotId::kResponses},
         {PlotId::kBathtub, PlotId::kAdaptation, PlotId::kJitter, PlotId::kFrequency},
         {PlotId::kEye}},
        {"both flows, no adaptation history, jitter not valid",
         true,
         true,
         false,
         false,
         {PlotId::kStatisticalEye, PlotId::kPulses, PlotId::kResponses},
         {PlotId::kBathtub, PlotId::kFrequency},
         {PlotId::kEye}},
        {"statistical flow only",
         true,
         false,
         true,
         true,
         {PlotId::kStatisticalEye, PlotId::kPulses, PlotId::kResponses},
         {PlotId::kBathtub, PlotId::kFrequency},
         {}},
        {"time domain only",
         false,
         true,
         true,
         false,
         {PlotId::kPulses, PlotId::kResponses},
         {PlotId::kBathtub, PlotId::kAdaptation, PlotId::kFrequency},
         {PlotId::kEye}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ami_link::LinkConfig config;
        config.statistical = c.statistical;
        config.time_domain = c.time_domain;
        ami_link::LinkResult result;
        result.has_jitter = c.jitter;
        result.jitter.valid = c.jitter;
        ami_link::AdaptationTrace trace;
        if (c.adaptation)
            trace.bit = {0, 1000};
        EXPECT_EQ(group_plots(PlotGroup::kInit, config, result, trace), c.init);
        EXPECT_EQ(group_plots(PlotGroup::kTimeDomain, config, result, trace), c.time);
        EXPECT_EQ(group_plots(PlotGroup::kFinal, config, result, trace), c.final_codes);
        EXPECT_EQ(plot_files(config, result, trace, ami_link::PlotOptions{}).size(),
                  c.init.size() + c.time.size() + c.final_codes.size());
    }
}

// The previous run's files, from its report's text as written (two-space
// indent, keys sorted) or, laid out otherwise, parsed whole. A nested
// "plots" key comes before the top-level one in sorted order and must not
// be taken for it.
TEST(ReportOutputsTest, FilesTheReportNames) {
    const fs::path dir = fresh_folder();
    const json report = {{"crosstalk", {{"plots", json::array()}, {"page", "nested.html"}}},
                         {"models", {{"rx", {{"message", "  \"plots\": [\"quoted.svg\"]"}}}}},
                         {"page", "report.html"},
                         {"plots", {"eye.svg", "eye.png", "bathtub.svg"}},
                         {"time_domain", {{"seconds", 0.25}, {"history", {1, 2, 3}}}}};
    const std::vector<std::string> named = {"report.json", "report.html", "eye.svg", "eye.png",
                                            "bathtub.svg"};
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> files;
    };
    json no_plots = report;
    no_plots["plots"] = json::array();
    json plots_last = {{"page", "page.html"}, {"plots", {"a.svg"}}};
    json no_page = report;
    no_page.erase("page");
    const Case cases[] = {
        {"as written", report.dump(2) + "\n", named},
        {"on one line", report.dump(), named},
        {"indented by four", report.dump(4), named},
        {"no plots", no_plots.dump(2) + "\n", {"report.json", "report.html"}},
        {"plots the last key", plots_last.dump(2), {"report.json", "page.html", "a.svg"}},
        {"no page", no_page.dump(2), {"report.json", "eye.svg", "eye.png", "bathtub.svg"}},
        {"cut short", report.dump(2).substr(0, 200), {}},
        {"not an object", "[1, 2]", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "report.json", std::ios::trunc) << c.text;
        EXPECT_EQ(ami_link::report_outputs(dir.string()), c.files);
    }
    fs::remove(dir / "report.json");
    EXPECT_TRUE(ami_link::report_outputs(dir.string()).empty()) << "no report, no files";
}

// The page's aggressors (file and ports, pattern, peak distortion in mV)
// and jitter plot appear where the report has them, and only there.
TEST(ReportPageSectionsTest, AggressorsAndJitterWhereTheRunHadThem) {
    const fs::path dir = fresh_folder();
    std::ofstream(dir / "jitter.svg")
        << "<?xml version=\"1.0\"?>\n<svg><g id=\"surface1\"/></svg>\n";
    json model = {{"model", "m"},           {"library", "l.so"},       {"ami_file", "m.ami"},
                  {"parameters_in", "(m)"}, {"parameters_out", "(m)"}, {"message", ""}};
    const json plain = {{"channel", {{"description", "lanes"}, {"file", "three.s12p"}}},
                        {"settings", json::object()},
                        {"models", {{"tx", model}, {"rx", model}}},
                        {"plots", {"eye.svg"}}};
    json crosstalk = plain;
    crosstalk["crosstalk"]["aggressors"] = {{{"channel", "ports 1,2"},
                                             {"prbs", 23},
                                             {"start_bit", 9973},
                                             {"amplitude", 0.5},
                                             {"peak_distortion_v", 0.00625}},
                                            {{"channel", "ports 11,12"}, {"prbs", 7}}};
    crosstalk["plots"] = {"eye.svg", "jitter.svg"};
    struct Case {
        const char *name;
        json report;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"no aggressors, no jitter plot", plain, {}, {"Aggressors", "figure-jitter"}},
        {"two aggressors and the jitter plot",
         crosstalk,
         {"<tr><th>aggressor 1: channel</th><td>three.s12p, ports 1,2</td></tr>",
          "<tr><th>aggressor 1: pattern</th><td>PRBS23, from bit 9973, amplitude 0.500</td></tr>",
          "<tr><th>aggressor 1: peak distortion at the data instant</th><td>6.2 mV</td></tr>",
          "<tr><th>aggressor 2: pattern</th><td>PRBS7</td></tr>",
          "<tr><th>aggressor 2: peak distortion at the data instant</th><td>-</td></tr>",
          "<figure id=\"figure-jitter\"><svg><g id=\"jitter-surface1\"/></svg>"},
         {"aggressor 3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ami_link::write_page(dir.string(), c.report);
        const std::string page = slurp(dir / "report.html");
        for (const std::string &text : c.present)
            EXPECT_NE(page.find(text), std::string::npos) << text;
        for (const std::string &text : c.absent)
            EXPECT_EQ(page.find(text), std::string::npos) << text;
    }
}

} // namespace

// Each plot's ids and local references take its name as a prefix in the
// page, and nothing else does: the near misses (no quote, no '#', another
// attribute ending in "id", a '#' or '(' elsewhere) stay as they were. By
// hand, from the three forms: ' id="', 'href="#', 'url(#'.
TEST(ReportPageSectionsTest, PlotIdsPrefixedWhereTheyAreIdsOrReferences) {
    const fs::path dir = fresh_folder();
    std::ofstream(dir / "eye.svg")
        << "<?xml version=\"1.0\"?>\n"
           "<svg id=\"top\"><g id=\"a\"><use href=\"#a\" xlink:href=\"#glyph0-1\"/>"
           "<rect style=\"fill:url(#p1);\" grid=\"x\" id='q' id=x href=\"b#c\" color=\"#fff\"/>"
           "<text>id=\"no\" url(#d) (#e) href=\"#f\"</text><path d=\"M 0 0\" id=\"\"/></svg>\n";
    json model = {{"model", "m"},           {"library", "l.so"},       {"ami_file", "m.ami"},
                  {"parameters_in", "(m)"}, {"parameters_out", "(m)"}, {"message", ""}};
    const json report = {{"channel", {{"description", "a line"}}},
                         {"settings", json::object()},
                         {"models", {{"tx", model}, {"rx", model}}},
                         {"plots", {"eye.svg"}}};
    ami_link::write_page(dir.string(), report);
    const std::string page = slurp(dir / "report.html");
    EXPECT_NE(page.find("<svg id=\"eye-top\"><g id=\"eye-a\"><use href=\"#eye-a\" "
                        "xlink:href=\"#eye-glyph0-1\"/><rect style=\"fill:url(#eye-p1);\" "
                        "grid=\"x\" id='q' id=x href=\"b#c\" color=\"#fff\"/><text>id=\"no\" "
                        "url(#eye-d) (#e) href=\"#eye-f\"</text><path d=\"M 0 0\" "
                        "id=\"eye-\"/></svg>"),
              std::string::npos)
        << page;
}
