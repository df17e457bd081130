// The plots' own parts: the palette PNG an SVG plot embeds (read back with
// libpng, an independent decoder), its place in the SVG, and the points a
// plotted line keeps.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/link_simulation.h"
#include "link/report/polyline.h"
#include "link/report/receiver_filter.h"
#include "link/report/svg_raster.h"

namespace {

namespace fs = std::filesystem;
using ami_link::PaletteImage;

// The RGB pixels of a PNG file's bytes as libpng reads them, row by row.
std::vector<uint8_t> decode_rgb(const std::vector<uint8_t> &bytes, int &width, int &height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// Images chosen for their edges: one pixel, a row longer than a stored
// block's 65535 bytes (so the data spans blocks), the full palette.
TEST(SvgRasterTest, PngReadsBackPixelForPixel) {
    struct Case {
        const char *name;
        int width, height, colours;
    };
    for (const Case c :
         {Case{"one pixel", 1, 1, 1}, Case{"3 x 2, 4 colours", 3, 2, 4},
          Case{"spans two stored blocks", 300, 250, 7}, Case{"256 colours", 16, 16, 256}}) {
        SCOPED_TRACE(c.name);
        PaletteImage image;
        image.width = c.width;
        image.height = c.height;
        for (int i = 0; i < c.colours; ++i)
            image.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                     static_cast<uint8_t>((37 * i) % 256)});
        for (int p = 0; p < c.width * c.height; ++p)
            image.index.push_back(static_cast<uint8_t>((p * 5 + p / c.width) % c.colours));
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = decode_rgb(ami_link::png_of(image), w, h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(3 * c.width * c.height));
        for (size_t p = 0; p < image.index.size(); ++p)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(rgb[3 * p + static_cast<size_t>(k)],
                          image.palette[image.index[p]][static_cast<size_t>(k)])
                    << "pixel " << p;
    }
}

TEST(SvgRasterTest, RefusesWhatAPngCannotHold) {
    PaletteImage image;
    image.width = 2;
    image.height = 1;
    image.palette = {{0, 0, 0}};
    image.index = {0, 1}; // index 1 outside the palette
    EXPECT_TRUE(ami_link::png_of(image).empty());
    image.index = {0}; // too few pixels
    EXPECT_TRUE(ami_link::png_of(image).empty());
    image.index = {0, 0};
    image.palette.assign(257, {1, 2, 3});
    EXPECT_TRUE(ami_link::png_of(image).empty());
    EXPECT_TRUE(ami_link::png_of(PaletteImage{}).empty());
}

TEST(SvgRasterTest, Base64OfKnownStrings) {
    // RFC 4648's test vectors.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ami_link::base64(std::vector<uint8_t>(text.begin(), text.end())), expected)
            << text;
}

// The image goes just after the background rectangle of the drawing, so
// that what the plot drew later lies over it; a file without one is left
// as it was.
TEST(SvgRasterTest, InsertedUnderTheDrawing) {
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("svg_raster_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string head = "<svg><defs><rect id=\"r\"/></defs>\n<g id=\"surface1\">\n";
    const std::string background = "<rect x=\"0\" y=\"0\" width=\"10\" height=\"7\"/>\n";
    const std::string rest = "<path d=\"M 0 0 L 1 1\"/>\n</g>\n</svg>\n";
    std::ofstream(dir / "plot.svg") << head << background << rest;
    ASSERT_TRUE(ami_link::insert_under_drawing((dir / "plot.svg").string(), "<image/>\n"));
    std::stringstream text;
    text << std::ifstream(dir / "plot.svg").rdbuf();
    EXPECT_EQ(text.str(), head + background + "<image/>\n" + rest);

    std::ofstream(dir / "bare.svg") << "<svg><path/></svg>\n";
    EXPECT_FALSE(ami_link::insert_under_drawing((dir / "bare.svg").string(), "<image/>\n"));
    std::stringstream bare;
    bare << std::ifstream(dir / "bare.svg").rdbuf();
    EXPECT_EQ(bare.str(), "<svg><path/></svg>\n");
    EXPECT_FALSE(ami_link::insert_under_drawing((dir / "missing.svg").string(), "<image/>\n"));
    fs::remove_all(dir);
}

TEST(SvgRasterTest, ImageElementPlacesAndScalesThePixels) {
    PaletteImage image;
    image.width = image.height = 1;
    image.palette = {{255, 0, 0}};
    image.index = {0};
    const std::string e = ami_link::svg_image_element(image, 90, 63, 750, 497);
    EXPECT_NE(e.find("x=\"90.000\" y=\"63.000\" width=\"750.000\" height=\"497.000\""),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("preserveAspectRatio=\"none\""), std::string::npos);
    EXPECT_NE(e.find("image-rendering:pixelated"), std::string::npos);
    EXPECT_NE(e.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos); // the signature
}

// ---- the points a line keeps --------------------------------------------------

using ami_link::points_to_draw;

// By hand: a straight run keeps its ends; a corner is kept; a point off
// the line by more than the tolerance is kept, one within it is not.
TEST(PolylineTest, KeepsWhatShows) {
    struct Case {
        const char *name;
        std::vector<double> x, y;
        double tolerance;
        std::vector<size_t> kept;
    };
    const Case cases[] = {
        {"empty", {}, {}, 0.25, {}},
        {"one point", {3}, {4}, 0.25, {0}},
        {"straight", {0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}, 0.25, {0, 4}},
        {"corner", {0, 1, 2, 3, 4}, {0, 1, 2, 1, 0}, 0.25, {0, 2, 4}},
        // (2, 0.3) lies 0.3 off the line y = 0: kept at 0.25, not at 0.5;
        // then (1, 0) lies 0.15 / sqrt(1.0225) = 0.148 off y = 0.15 x.
        {"bump kept", {0, 1, 2, 3, 4}, {0, 0, 0.3, 0, 0}, 0.25, {0, 2, 4}},
        {"bump within", {0, 1, 2, 3, 4}, {0, 0, 0.3, 0, 0}, 0.5, {0, 4}},
        // Not rising in x: the distance to the segment, not to the line
        // through it, counts (the point beyond the end is kept).
        {"folds back", {0, 2, 1}, {0, 0, 0}, 0.25, {0, 1, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(points_to_draw(c.x, c.y, c.tolerance), c.kept) << c.name;
}

// Many points in one column of x: its first, lowest, highest and last
// stay, so the column is drawn over its whole span.
TEST(PolylineTest, DenseColumnsKeepTheirSpan) {
    std::vector<double> x, y;
    for (int i = 0; i < 1000; ++i) {
        x.push_back(i / 100.0); // 100 points in each of 10 columns
        // Lowest and highest inside the column, neither first nor last.
        const int column = i / 100, at = i % 100;
        y.push_back(at == 37 ? -5.0 - column : at == 61 ? 5.0 + column : 0.01 * (at % 3));
    }
    const std::vector<size_t> kept = points_to_draw(x, y, 0.25);
    EXPECT_LE(kept.size(), 40u);
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), 999u);
    for (int column = 0; column < 10; ++column) {
        double lo = 1e9, hi = -1e9;
        for (size_t i : kept)
            if (std::floor(x[i]) == column) {
                lo = std::min(lo, y[i]);
                hi = std::max(hi, y[i]);
            }
        EXPECT_EQ(lo, -5.0 - column) << column;
        EXPECT_EQ(hi, 5.0 + column) << column;
    }
}

TEST(PolylineTest, NonFinitePointsKeepEverything) {
    const std::vector<double> x = {0, 1, 2}, y = {0, std::nan(""), 0};
    EXPECT_EQ(points_to_draw(x, y, 0.25), (std::vector<size_t>{0, 1, 2}));
}

// ---- the impulse behind a pulse ----------------------------------------------

// By hand, spb 2, T 0.5: the impulse 2 4 0 -2 0 0 has the pulse T (h[n] +
// h[n - 1]) = 1 3 2 -1 -1 0; back from the pulse, its step (the pulse
// summed every 2 samples) 1 3 3 2 2 2, the step's slope over T the impulse.
TEST(ImpulseOfPulseTest, UndoesThePulse) {
    const std::vector<double> impulse = {2, 4, 0, -2, 0, 0};
    const std::vector<double> pulse = ami_link::pulse_of(impulse, 2, 0.5);
    EXPECT_EQ(pulse, (std::vector<double>{1, 3, 2, -1, -1, 0}));
    EXPECT_EQ(ami_link::impulse_of_pulse(pulse, 2, 0.5), impulse);
    EXPECT_TRUE(ami_link::impulse_of_pulse({}, 2, 0.5).empty());
}

} // namespace
