// A small raster image in an SVG plot: a density map drawn at its own
// resolution as one embedded PNG, in place of the page-size fallback image
// the plotting library renders for it.
#ifndef AMI_LINK_SVG_RASTER_H
#define AMI_LINK_SVG_RASTER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ami_link {

// A palette image: index[row * width + column], row 0 at the top, each
// index into `palette` (at most 256 colours, RGB).
struct PaletteImage {
    int width = 0, height = 0;
    std::vector<uint8_t> index;
    std::vector<std::array<uint8_t, 3>> palette;
};

// The image as a PNG file's bytes: colour type 3 (palette), 8 bits, rows
// unfiltered, stored (uncompressed) deflate blocks. Empty for an image with
// no pixels, more than 256 colours or an index outside its palette.
std::vector<uint8_t> png_of(const PaletteImage &image);

// Standard base64 with padding.
std::string base64(const std::vector<uint8_t> &bytes);

// An SVG <image> element showing `image` over the rectangle (x, y, width,
// height) of the SVG's user space, its pixels drawn as squares, not blurred.
std::string svg_image_element(const PaletteImage &image, double x, double y, double width,
                              double height);

// Puts `element` into the SVG file at `path` just after the background
// rectangle that opens its drawing, so that everything drawn later lies
// over it. False, the file unchanged, when the file cannot be read or
// written or has no such rectangle.
bool insert_under_drawing(const std::string &path, const std::string &element);

} // namespace ami_link

#endif
