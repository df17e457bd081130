// The time-domain figures report.json gives, against values computed here
// from the run's settings and from the receiver's own reports: the latency,
// the adaptation points, the final codes, the seconds per sample and the
// BER bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json run_link(const std::string &args, const fs::path &dir) {
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' --out '" + dir.string() + "' " + args + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / "report.json");
    return in ? json::parse(in) : json();
}

class ReportFigures : public ::testing::Test {
  protected:
    ami_test::TempFolder folder_{"link_report_figures"};
    const fs::path &dir_ = folder_.path();
};

// The receiver's codes as its report text gives them, read with a pattern
// of this test's own: "(coeff(0 7)(1 31)...".
std::vector<int> codes_of(const std::string &report) {
    std::vector<int> codes;
    for (int k = 0; k <= 5; ++k) {
        const std::regex code("[( ]" + std::to_string(k) + " (-?[0-9]+)\\)");
        std::smatch m;
        const size_t at = report.find("coeff");
        const std::string tail = at == std::string::npos ? "" : report.substr(at);
        codes.push_back(std::regex_search(tail, m, code) ? std::stoi(m[1]) : -999);
    }
    return codes;
}

// 45 000 bits in blocks of 40 at 32 samples per bit: the receiver reports
// after each of 1125 blocks, the i-th after bit 40 (i + 1); the final codes
// are its last report's; the seconds per sample are the seconds over
// 45 000 x 32 samples; at no error the BER bound is -ln(0.05) / n.
TEST_F(ReportFigures, AdaptationFinalCodesAndTimings) {
    const json r = run_link("--bits 45000 --flow time-domain --prbs 15", dir_);
    const json &td = r["time_domain"];
    const json &points = r["adaptation"];
    ASSERT_EQ(points.size(), 1125u);
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_EQ(points[i]["bit"].get<long>(), 40 * static_cast<long>(i + 1)) << i;
    const std::vector<int> last = codes_of(points.back()["report"].get<std::string>());
    EXPECT_EQ(td["final"]["setting"].get<int>(), last[0]);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(td["final"]["taps"][static_cast<size_t>(k)].get<int>(),
                  last[static_cast<size_t>(k + 1)])
            << k;
    EXPECT_EQ(td["final"]["offset_code"].get<int>(), last[5]);
    EXPECT_DOUBLE_EQ(td["seconds_per_sample"].get<double>(),
                     td["seconds"].get<double>() / (45000.0 * 32));
    ASSERT_EQ(td["errors"].get<long>(), 0);
    const double n = td["bits_compared"].get<double>();
    EXPECT_NEAR(n, 45000 - 33000, 2);
    EXPECT_NEAR(td["ber_upper_95"].get<double>(), -std::log(0.05) / n, 1e-9 / n);
}

// The latency follows the line's delay: 800 ps more flight is 8 bits more.
TEST_F(ReportFigures, LatencyFollowsTheDelay) {
    const json near = run_link("--bits 36000 --flow time-domain --delay 200e-12", dir_ / "near");
    const json far = run_link("--bits 36000 --flow time-domain --delay 1000e-12", dir_ / "far");
    const long a = near["time_domain"]["latency_bits"].get<long>();
    const long b = far["time_domain"]["latency_bits"].get<long>();
    EXPECT_GT(a, 2);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(near["time_domain"]["slips"].get<long>(), 0);
}

} // namespace
