// report.html in a real headless browser, without network: it renders
// without a script error, every figure is there and drawn as it is drawn
// alone, no id is used twice, the screenshot is not blank, and the numbers
// on the page are those of report.json.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/command_output.h"
#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string run(const std::string &command, int *status = nullptr) {
    ami_test::CommandOutput result = ami_test::run_command(command);
    if (status != nullptr)
        *status = result.status;
    return std::move(result.output);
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

// ami_link on the kit into dir; its output when it fails.
std::string run_link(const fs::path &dir, long bits, int *status) {
    return run(std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR + "' --out '" +
                   dir.string() + "' --bits " + std::to_string(bits) + " 2>&1",
               status);
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

Picture read_png(const fs::path &path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return p;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return p;
    }
    p.width = image.width;
    p.height = image.height;
    p.rgba = std::move(pixels);
    return p;
}

// The share of pixels whose colour differs by more than a quarter of the
// scale in any channel; 1 when the pictures differ in size.
double share_differing(const Picture &a, const Picture &b) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty())
        return 1;
    size_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 64) {
                ++differing;
                break;
            }
    return static_cast<double>(differing) / (a.width * a.height);
}

// The ids used more than once in a document, with their counts.
std::map<std::string, int> repeated_ids(const std::string &document) {
    std::map<std::string, int> counts;
    const std::regex id("\\sid=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(document.begin(), document.end(), id);
         it != std::sregex_iterator(); ++it)
        ++counts[(*it)[1].str()];
    std::erase_if(counts, [](const auto &entry) { return entry.second < 2; });
    return counts;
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
    // The numbers the page shows are the report's, with their units, in the
    // page as written: no script is needed to show them.
    const std::string written = read_file(dir / "report.html");
    struct Field {
        const char *path;
        double scale;
        int digits;
        const char *unit;
    };
    for (const Field f :
         {Field{"channel.loss_at_nyquist_db", 1, 2, " dB"},
          Field{"statistical.eye_height_v", 1000, 1, " mV"},
          Field{"time_domain.eye_width_ui", 1, 3, " UI"}, Field{"time_domain.bits", 1, 0, ""},
          Field{"time_domain.bits_compared", 1, 0, ""}, Field{"time_domain.errors", 1, 0, ""},
          Field{"time_domain.eye_width_at_ber_ui", 1, 3, " UI"},
          Field{"statistical_at_final_codes.eye_width_ui", 1, 3, " UI"}}) {
        const std::string path = f.path;
        const json &v = report[path.substr(0, path.find('.'))][path.substr(path.find('.') + 1)];
        const std::string expected = format_number(v.get<double>() * f.scale, f.digits) + f.unit;
        const std::regex cell(std::string("data-field=\"") + f.path + "\"[^>]*>([^<]*)<");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(written, m, cell)) << f.path;
        EXPECT_EQ(m[1].str(), expected) << f.path;
    }
    // The default link's settings as an engineer writes them.
    for (const auto &[path, expected] :
         {std::pair{"settings.bit_rate", "10 Gb/s"},
          std::pair{"settings.sample_interval", "3.125 ps"},
          std::pair{"settings.target_ber", "1e-12"}, std::pair{"settings.prbs", "PRBS15"},
          std::pair{"channel.loss_at_nyquist_db", "16.00 dB"}}) {
        const std::regex cell(std::string("data-field=\"") + path + "\"[^>]*>([^<]*)<");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(written, m, cell)) << path;
        EXPECT_EQ(m[1].str(), expected) << path;
    }
    EXPECT_NE(dom.find(report["models"]["rx"]["library"].get<std::string>()), std::string::npos);
    // Where and why the flows differ, in words on the page as in the report.
    ASSERT_TRUE(report.contains("flows_differ"));
    for (const json &reason : report["flows_differ"])
        EXPECT_NE(written.find("<li>" + reason.get<std::string>() + "</li>"), std::string::npos)
            << reason;

    // The screenshot is not blank: far larger than that of an empty page.
    run(headless(exe, dir / "profile") + " --window-size=1200,2400 --screenshot='" +
        (dir / "page.png").string() + "' '" + page + "' >/dev/null 2>&1");
    run(headless(exe, dir / "profile") + " --window-size=1200,2400 --screenshot='" +
        (dir / "blank.png").string() + "' about:blank >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(dir / "page.png"));
    ASSERT_TRUE(fs::exists(dir / "blank.png"));
    EXPECT_GT(fs::file_size(dir / "page.png"), 3 * fs::file_size(dir / "blank.png"));
}

// Each figure as the page draws it, among all the others, and the same SVG
// file drawn alone: the same pixels. Figures that share ids draw each
// other's glyphs (wrong tick numbers), which no count of elements sees.
TEST(ReportPageTest, InlineFiguresDrawAsTheyDoAlone) {
    const std::string exe = browser();
    if (exe.empty())
        GTEST_SKIP() << "no browser: install chromium (tools/install-deps.sh does) or set "
                        "AMI_BROWSER";
    const ami_test::TempFolder folder("report_page_figures");
    const fs::path dir = folder / "out";
    int status = 0;
    const std::string link_output = run_link(dir, 36000, &status);
    ASSERT_EQ(status, 0) << link_output;
    const std::string page = read_file(dir / "report.html");
    ASSERT_FALSE(page.empty());

    // The page's document as the browser built it: no id twice.
    const std::string dom = run(headless(exe, dir / "profile") + " --dump-dom 'file://" +
                                    (dir / "report.html").string() + "' 2>/dev/null",
                                &status);
    ASSERT_EQ(status, 0);
    const std::map<std::string, int> repeated = repeated_ids(dom);
    std::string names;
    for (const auto &[name, count] : repeated)
        if (names.size() < 200)
            names += " " + name + " (" + std::to_string(count) + ")";
    EXPECT_TRUE(repeated.empty()) << repeated.size() << " ids used more than once:" << names;

    // The plots are 1000 x 700 pt; both are drawn at 1000 x 700 px. In the
    // page, one figure is laid over the rest at the top left, the others
    // still in the document.
    struct Figure {
        const char *id;
        const char *file;
    };
    for (const Figure f :
         {Figure{"figure-eye", "eye.svg"}, Figure{"figure-statistical-eye", "statistical_eye.svg"},
          Figure{"figure-bathtub", "bathtub.svg"}, Figure{"figure-pulse", "pulse_responses.svg"},
          Figure{"figure-responses", "responses.svg"},
          Figure{"figure-frequency", "frequency_response.svg"},
          Figure{"figure-adaptation", "adaptation.svg"}}) {
        SCOPED_TRACE(f.id);
        ASSERT_TRUE(fs::exists(dir / f.file));
        const std::string overlay =
            std::string("<style>html, body { overflow: hidden; margin: 0; } #") + f.id +
            " { position: fixed; left: 0; top: 0; margin: 0; z-index: 10; background: white; "
            "width: 1000px; height: 700px; } #" +
            f.id + " svg { display: block; width: 1000px; height: 700px; border: none; }</style>";
        std::string in_page = page;
        const size_t body_end = in_page.rfind("</body>");
        ASSERT_NE(body_end, std::string::npos);
        in_page.insert(body_end, overlay);
        const std::string stem = std::string(f.id);
        std::ofstream(dir / (stem + "-page.html")) << in_page;
        std::ofstream(dir / (stem + "-alone.html"))
            << "<!DOCTYPE html><html><body style=\"margin:0; overflow:hidden\"><img src=\""
            << f.file << "\" style=\"display:block; width:1000px; height:700px\"></body></html>";
        for (const char *kind : {"-page", "-alone"})
            run(headless(exe, dir / "profile") + " --hide-scrollbars --window-size=1000,700" +
                " --screenshot='" + (dir / (stem + kind + ".png")).string() + "' 'file://" +
                (dir / (stem + kind + ".html")).string() + "' >/dev/null 2>&1");
        const Picture in_the_page = read_png(dir / (stem + "-page.png"));
        const Picture alone = read_png(dir / (stem + "-alone.png"));
        ASSERT_EQ(in_the_page.width, 1000u);
        ASSERT_EQ(in_the_page.height, 700u);
        // Anti-aliasing may differ at a few edges; a wrong glyph differs in
        // hundreds of pixels.
        EXPECT_LT(share_differing(in_the_page, alone), 1e-4);
    }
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
