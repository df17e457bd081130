// report.json's long parts, the receiver's reports and the pulse
// responses, are laid out as text apart from the rest of the report: the
// file must read as the library lays out the same values (members by name,
// two spaces a level, numbers and strings as its serializer writes them),
// whatever the history holds. The expected texts were written by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/adaptation_history.h"
#include "link/report/report.h"
#include "tests/temp_folder.h"

namespace {

using ami_link::AdaptationHistory;
using nlohmann::json;

std::string report(int phase, int setting, int tap1) {
    return "(Pyx_Tessaron_Rx (CDR1 (phase_out " + std::to_string(phase) + ")) (coeff (0 " +
           std::to_string(setting) + ") (1 " + std::to_string(tap1) + ")))";
}

struct Written {
    std::string text;
    json returned;
};

// report.json of a run whose history is `history` and whose pulse
// responses are the three given; one sample a second.
Written written(AdaptationHistory &history, bool time_domain, std::vector<double> channel,
                std::vector<double> tx, std::vector<double> rx) {
    const ami_test::TempFolder folder("ami_report_json_test");
    ami_link::LinkConfig config;
    config.bit_rate = 0.25;
    config.samples_per_bit = 4;
    config.time_domain = time_domain;
    ami_link::Channel channel_of_run;
    channel_of_run.description = "a line";
    ami_link::ModelSetup tx_setup, rx_setup;
    ami_link::LinkResult result;
    result.adaptation_reports = history.reports();
    result.adaptation_per_point = history.reports_per_point();
    result.adaptation = history.take_points();
    result.pulse_channel = std::move(channel);
    result.pulse_tx = std::move(tx);
    result.pulse_rx = std::move(rx);
    const ami_link::AdaptationTrace trace = ami_link::read_adaptation(result.adaptation);
    Written w;
    w.returned = ami_link::write_report(folder.path().string(), config, channel_of_run, tx_setup,
                                        rx_setup, result, trace, {"eye.svg"});
    std::ifstream in(folder / "report.json", std::ios::binary);
    w.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return w;
}

// The lines of a top-level member, from its key to the line before the
// next member's.
std::string member(const std::string &text, const std::string &key) {
    const size_t from = text.find("\n  \"" + key + "\": ");
    if (from == std::string::npos)
        return "(none)";
    const size_t to = text.find("\n  \"", from + 1);
    return text.substr(from + 1, (to == std::string::npos ? text.rfind("\n}") : to) - from - 1);
}

// Three reports into two points: the first two merged (their last report,
// the span of both), the third alone. The codes are doubles as the trace
// holds them, the spans whole numbers.
TEST(ReportJsonTest, MergedHistoryAndPulsesLaidOutByHand) {
    AdaptationHistory history(0, 2);
    history.add(10, report(5, 3, 1));
    history.add(20, report(7, 4, -2));
    history.add(30, report(6, 2, 0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Written w = written(history, true, {0.5, nan}, {}, {-1.0});
    const std::string zeros = "        0.0,\n        0.0,\n        0.0,\n        0.0\n";
    const std::string whole_zeros = "        0,\n        0,\n        0,\n        0\n";
    EXPECT_EQ(member(w.text, "adaptation"),
              "  \"adaptation\": [\n"
              "    {\n"
              "      \"bit\": 20,\n"
              "      \"codes\": [\n        4.0,\n        -2.0,\n" +
                  zeros +
                  "      ],\n"
                  "      \"codes_high\": [\n        4,\n        1,\n" +
                  whole_zeros +
                  "      ],\n"
                  "      \"codes_low\": [\n        3,\n        -2,\n" +
                  whole_zeros +
                  "      ],\n"
                  "      \"first_bit\": 10,\n"
                  "      \"phase_out\": 7.0,\n"
                  "      \"phase_out_range\": [\n        5,\n        7\n      ],\n"
                  "      \"report\": \"(Pyx_Tessaron_Rx (CDR1 (phase_out 7)) (coeff (0 4) (1 "
                  "-2)))\",\n"
                  "      \"reports\": 2\n"
                  "    },\n"
                  "    {\n"
                  "      \"bit\": 30,\n"
                  "      \"codes\": [\n        2.0,\n        0.0,\n" +
                  zeros +
                  "      ],\n"
                  "      \"codes_high\": [\n        2,\n        0,\n" +
                  whole_zeros +
                  "      ],\n"
                  "      \"codes_low\": [\n        2,\n        0,\n" +
                  whole_zeros +
                  "      ],\n"
                  "      \"first_bit\": 30,\n"
                  "      \"phase_out\": 6.0,\n"
                  "      \"phase_out_range\": [\n        6,\n        6\n      ],\n"
                  "      \"report\": \"(Pyx_Tessaron_Rx (CDR1 (phase_out 6)) (coeff (0 2) (1 "
                  "0)))\",\n"
                  "      \"reports\": 1\n"
                  "    }\n"
                  "  ],");
    EXPECT_EQ(member(w.text, "pulse_responses"), "  \"pulse_responses\": {\n"
                                                 "    \"channel\": [\n"
                                                 "      0.5,\n"
                                                 "      null\n"
                                                 "    ],\n"
                                                 "    \"channel_tx\": [],\n"
                                                 "    \"channel_tx_rx\": [\n"
                                                 "      -1.0\n"
                                                 "    ],\n"
                                                 "    \"sample_interval\": 1.0\n"
                                                 "  },");
    EXPECT_EQ(member(w.text, "adaptation_merged"), "  \"adaptation_merged\": {\n"
                                                   "    \"points\": 2,\n"
                                                   "    \"reports\": 3,\n"
                                                   "    \"reports_per_point\": 2\n"
                                                   "  },");
}

// Histories of every shape: the file is the library's layout of what it
// holds (read back and laid out again, it is the same text), and the
// reports read back as they came.
TEST(ReportJsonTest, EveryHistoryReadsBackAsLaidOut) {
    struct Case {
        const char *name;
        bool time_domain;
        std::vector<std::string> reports;
        size_t points; // the history's size
        bool codes;    // every report read, so every point has its codes
    };
    const std::string odd = "no tree: \"quoted\" \\ back\tslash\n\x01 \x7f end";
    const Case cases[] = {
        {"one_each", true, {report(1, 2, 3), report(-4, 5, 6), report(7, 8, -9)}, 8, true},
        {"merged",
         true,
         {report(1, 2, 3), report(4, 5, 6), report(7, 8, 9), report(2, 1, 0)},
         2,
         true},
        {"merged_with_unreadable", true, {report(1, 2, 3), odd, report(7, 8, 9)}, 2, false},
        {"unread_only", true, {odd, odd}, 8, false},
        {"none", true, {}, 8, false},
        {"no_time_domain", false, {report(1, 2, 3)}, 8, true},
    };
    for (const Case &c : cases) {
        AdaptationHistory history(0, c.points);
        for (size_t i = 0; i < c.reports.size(); ++i)
            history.add(static_cast<long>(10 * (i + 1)), c.reports[i]);
        const Written w = written(history, c.time_domain, {1e-300, -0.1, 2.5e10, 0.0}, {3.0},
                                  {std::numeric_limits<double>::infinity()});
        const json read = json::parse(w.text, nullptr, false);
        ASSERT_FALSE(read.is_discarded()) << c.name << "\n" << w.text;
        EXPECT_EQ(w.text, read.dump(2) + "\n") << c.name;
        EXPECT_EQ(read["pulse_responses"]["channel"], json::parse("[1e-300, -0.1, 2.5e10, 0.0]"))
            << c.name;
        EXPECT_EQ(read["pulse_responses"]["channel_tx_rx"], json::parse("[null]")) << c.name;
        // What the page is given: the report without its long parts.
        EXPECT_EQ(w.returned["settings"], read["settings"]) << c.name;
        EXPECT_EQ(w.returned["plots"], read["plots"]) << c.name;
        if (!c.time_domain) {
            EXPECT_FALSE(read.contains("adaptation")) << c.name;
            continue;
        }
        const json &points = read["adaptation"];
        ASSERT_TRUE(points.is_array()) << c.name;
        const bool merged = c.reports.size() > c.points;
        ASSERT_EQ(points.size(), merged ? (c.reports.size() + 1) / 2 : c.reports.size()) << c.name;
        for (size_t k = 0; k < points.size(); ++k) {
            const size_t last = merged ? std::min(2 * k + 1, c.reports.size() - 1) : k;
            EXPECT_EQ(points[k]["report"], c.reports[last]) << c.name << " " << k;
            EXPECT_EQ(points[k].contains("codes"), c.codes) << c.name << " " << k;
            EXPECT_EQ(points[k].contains("reports"), merged) << c.name << " " << k;
        }
    }
}

} // namespace
