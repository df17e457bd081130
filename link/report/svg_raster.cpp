// PNG and SVG text for a raster image, without an image library.
#include "link/report/svg_raster.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ami_link {

namespace {

// CRC-32 bit by bit, without a table. The complement on entry undoes the one on exit, so passing
// an earlier result as `crc` continues it over more data; the default 0 starts a fresh one from
// all ones.
uint32_t crc32_of(const uint8_t *data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG fields and the zlib checksum need it: 0x0102 becomes 00 00
// 01 02.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void chunk(std::vector<uint8_t> &png, const char type[5], const std::vector<uint8_t> &data) {
    // The length counts the data alone, not the type or the CRC.
    put32(png, static_cast<uint32_t>(data.size()));
    // Remembers where the type begins, because the CRC leaves out the length before it.
    const size_t from = png.size();
    // Four characters only: the fifth of the array is the string's terminating null.
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32_of(png.data() + from, png.size() - from));
}

// A zlib stream of stored blocks (at most 65535 bytes each).
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &raw) {
    // The zlib header: deflate, no preset dictionary. Read as one number, 0x7801 = 30721 is a
    // multiple of 31, which decoders check.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so empty input still gets the final block that a valid stream
    // needs.
    do {
        // A stored block's length has 16 bits, so 70000 bytes go out as 65535 and then 4465.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        // Bit 0 marks the final block and the two zero bits above it mean stored; the rest pads to
        // a whole byte, where the length must start.
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the big-endian numbers elsewhere in
        // the file.
        z.push_back(static_cast<uint8_t>(n & 0xff));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n & 0xff));
        z.push_back(static_cast<uint8_t>((~n >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + static_cast<long>(at),
                 raw.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < raw.size());
    // The Adler-32 checksum of the uncompressed bytes. Reducing at each step keeps both sums
    // within 16 bits, so they pack without overlap: the single byte 5 gives a = 6, b = 6 and
    // 0x00060006.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

} // namespace

std::vector<uint8_t> png_of(const PaletteImage &image) {
    // Multiplied as size_t so that large dimensions do not overflow int. A negative one gives a
    // meaningless product, but the sign tests come first and reject it.
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (image.width <= 0 || image.height <= 0 || image.index.size() != pixels ||
        image.palette.empty() || image.palette.size() > 256)
        return {};
    for (uint8_t i : image.index)
        if (i >= image.palette.size())
            return {};
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(image.width));
    put32(header, static_cast<uint32_t>(image.height));
    header.insert(header.end(),
                  {8, 3, 0, 0, 0}); // 8 bits, palette, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    std::vector<uint8_t> colours;
    for (const auto &c : image.palette)
        colours.insert(colours.end(), c.begin(), c.end());
    // The palette must precede the pixel data that refers to it.
    chunk(png, "PLTE", colours);
    std::vector<uint8_t> raw;
    // Each row takes one byte more than its pixels, for the filter type in front.
    raw.reserve(pixels + static_cast<size_t>(image.height));
    for (int r = 0; r < image.height; ++r) {
        raw.push_back(0); // filter: none
        const auto row = image.index.begin() + static_cast<long>(r) * image.width;
        raw.insert(raw.end(), row, row + image.width);
    }
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", {});
    return png;
}

std::string base64(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes makes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // Up to three bytes are packed from the top of 24 bits and cut into four 6-bit digits,
        // with missing bytes left zero. The single byte 0x4D gives digits 19 and 16, then padding:
        // TQ==.
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += n > 1 ? digits[(v >> 6) & 63] : '=';
        out += n > 2 ? digits[v & 63] : '=';
    }
    return out;
}

std::string svg_image_element(const PaletteImage &image, double x, double y, double width,
                              double height) {
    char place[160];
    std::snprintf(place, sizeof place,
                  "<image x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" ", x, y, width,
                  height);
    // With preserveAspectRatio off, the image stretches to fill the rectangle whatever its pixel
    // proportions. The SVG it goes into must declare the xlink prefix.
    return std::string(place) +
           "preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
           "xlink:href=\"data:image/png;base64," +
           base64(png_of(image)) + "\"/>\n";
}

bool insert_under_drawing(const std::string &path, const std::string &element) {
    std::string svg;
    {
        // Binary mode keeps the line ends as they are, and the block closes the file before it is
        // opened again for writing.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        std::ostringstream text;
        text << in.rdbuf();
        svg = text.str();
    }
    // Each search starts where the last one ended, and a miss is passed along as npos, so the
    // single test below covers all three.
    const size_t surface = svg.find("<g id=\"surface");
    const size_t rect = surface == std::string::npos ? surface : svg.find("<rect", surface);
    const size_t end = rect == std::string::npos ? rect : svg.find("/>", rect);
    if (end == std::string::npos)
        return false;
    size_t at = end + 2;
    // Steps past the line break too, so that the element starts on a line of its own.
    if (at < svg.size() && svg[at] == '\n')
        ++at;
    svg.insert(at, element);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << svg;
    // Flushing first makes a failure to write out the buffered text show in the result.
    return static_cast<bool>(out.flush());
}

} // namespace ami_link
