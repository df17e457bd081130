// report.html in a real headless browser, without network: it renders
// without a script error, every figure is there and drawn, the screenshot
// is not blank, and the numbers on the page are those of report.json.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char chunk[65536];
    for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    const int s = pipe ? pclose(pipe) : -1;
    if (status != nullptr)
        *status = s;
    return out;
}

// The browser: AMI_BROWSER if set, else chromium on the PATH.
std::string browser() {
    if (const char *b = std::getenv("AMI_BROWSER"))
        return b;
    const std::string found = run("command -v chromium 2>/dev/null");
    return found.empty() ? "" : found.substr(0, found.find('\n'));
}

// Headless, with a fresh profile and nothing that reaches the network; as
// root the browser needs --no-sandbox.
std::string headless(const std::string &exe, const fs::path &profile) {
    return "'" + exe + "' --headless --disable-gpu --no-first-run --disable-background-networking" +
           " --disable-component-update --disable-sync --disable-quic" +
           " --host-resolver-rules='MAP * ~NOTFOUND' --user-data-dir='" + profile.string() + "'" +
           (geteuid() == 0 ? " --no-sandbox" : "") + " --virtual-time-budget=5000";
}

std::string format_number(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

TEST(ReportPageTest, RendersInAHeadlessBrowser) {
    const std::string exe = browser();
    if (exe.empty())
        GTEST_SKIP() << "no browser: install chromium (tools/install-deps.sh does) or set "
                        "AMI_BROWSER";
    const ami_test::TempFolder folder("report_page_test");
    const fs::path dir = folder / "out";
    int status = 0;
    const std::string link_output = run(std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                            "' --out '" + dir.string() + "' --bits 36000 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << link_output;
    std::ifstream in(dir / "report.json");
    const json report = json::parse(in);

    const std::string page = "file://" + (dir / "report.html").string();
    const std::string dom =
        run(headless(exe, dir / "profile") + " --dump-dom '" + page + "' 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(dom.empty());
    EXPECT_NE(dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script did not run";
    EXPECT_NE(dom.find("<div id=\"script-error\"></div>"), std::string::npos)
        << "a script error was shown";
    // Every figure, each an SVG with drawing in it.
    for (const char *figure :
         {"figure-eye", "figure-bathtub", "figure-pulse", "figure-adaptation"}) {
        const size_t at = dom.find(std::string("id=\"") + figure + "\"");
        ASSERT_NE(at, std::string::npos) << figure;
        const size_t end = dom.find("</figure>", at);
        const std::string svg = dom.substr(at, end - at);
        EXPECT_NE(svg.find("<svg"), std::string::npos) << figure;
        const long paths = static_cast<long>(std::count(svg.begin(), svg.end(), '<'));
        EXPECT_GT(paths, 50) << figure << " has too few elements";
    }
    // The numbers the page shows are the report's.
    struct Field {
        const char *path;
        double scale;
        int digits;
    };
    for (const Field f :
         {Field{"channel.loss_at_nyquist_db", 1, 2}, Field{"statistical.eye_height_v", 1000, 1},
          Field{"time_domain.eye_width_ui", 1, 3}, Field{"time_domain.bits", 1, 0},
          Field{"time_domain.bits_compared", 1, 0}, Field{"time_domain.errors", 1, 0}}) {
        const std::string path = f.path;
        const json &v = report[path.substr(0, path.find('.'))][path.substr(path.find('.') + 1)];
        const std::string expected = format_number(v.get<double>() * f.scale, f.digits);
        const std::regex cell(std::string("data-field=\"") + f.path + "\"[^>]*>([^<]*)<");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(dom, m, cell)) << f.path;
        EXPECT_EQ(m[1].str(), expected) << f.path;
    }
    EXPECT_NE(dom.find(report["models"]["rx"]["library"].get<std::string>()), std::string::npos);

    // The screenshot is not blank: far larger than that of an empty page.
    run(headless(exe, dir / "profile") + " --window-size=1200,2400 --screenshot='" +
        (dir / "page.png").string() + "' '" + page + "' >/dev/null 2>&1");
    run(headless(exe, dir / "profile") + " --window-size=1200,2400 --screenshot='" +
        (dir / "blank.png").string() + "' about:blank >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(dir / "page.png"));
    ASSERT_TRUE(fs::exists(dir / "blank.png"));
    EXPECT_GT(fs::file_size(dir / "page.png"), 3 * fs::file_size(dir / "blank.png"));
}

// The page needs nothing beside it: no file, script or style from elsewhere.
TEST(ReportPageTest, IsSelfContained) {
    const ami_test::TempFolder folder("report_page_alone");
    const fs::path dir = folder / "out";
    int status = 0;
    run(std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR + "' --out '" + dir.string() +
            "' --bits 2000 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(dir / "report.html");
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char *outside : {"src=\"http", "href=\"http", "src=\"//", "<link ", "url(http",
                                "xlink:href=\"http", "<img "})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder was left";
}

} // namespace
