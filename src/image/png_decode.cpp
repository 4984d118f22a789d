#include "image/png_decode.hpp"

#include "image/image_decode.hpp"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::image::detail {
namespace {

std::uint32_t be32(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint16_t be16(std::string_view s, std::size_t at) {
    return std::uint16_t(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}

int channels_of(int color_type) {
    switch (color_type) {
        case PNG_GREY:
            return 1;
        case PNG_RGB:
            return 3;
        case PNG_PALETTE:
            return 1;
        case PNG_GREY_ALPHA:
            return 2;
        case PNG_RGBA:
            return 4;
        default:
            return 0;
    }
}

// What the chunks between IHDR and IEND say, once their order is checked.
struct Layout {
    std::string_view palette;
    std::string_view trns;
    std::vector<std::string_view> idat;
    std::size_t idat_size = 0;
    double xres = PNG_DEFAULT_RES;
    double yres = PNG_DEFAULT_RES;
};

// The chunks in the order libpng reads without a word: PLTE, tRNS and pHYs
// at most once each and before the image data, the IDAT chunks in one run.
// A chunk this decoder reads must have its CRC right (libpng drops an
// ancillary one that does not); an EXIF chunk may turn the picture and an
// ICC profile says what its colours are, which libvips reads.
std::optional<Layout> read_layout(const PngChunks& png) {
    Layout out;
    enum { before, inside, after } stage = before;
    bool phys = false;
    for (std::size_t i = 1; i < png.chunks.size(); ++i) {
        const PngChunk& c = png.chunks[i];
        if (c.type == "IDAT") {
            if (stage == after || !c.crc_ok) return std::nullopt;
            stage = inside;
            out.idat.push_back(c.data);
            out.idat_size += c.data.size();
            continue;
        }
        if (stage == inside) stage = after;
        if (c.type == "IEND") break;
        const bool read_here = c.type == "PLTE" || c.type == "tRNS" || c.type == "pHYs";
        if (read_here && (stage != before || !c.crc_ok)) return std::nullopt;
        if (c.type == "PLTE") {
            if (!out.palette.empty() || !out.trns.empty() || c.data.empty()) return std::nullopt;
            out.palette = c.data;
        } else if (c.type == "tRNS") {
            if (!out.trns.empty() || c.data.empty()) return std::nullopt;
            out.trns = c.data;
        } else if (c.type == "pHYs") {
            const int unit = c.data.size() == 9 ? c.data[8] : -1;
            if (phys || (unit != 0 && unit != 1)) return std::nullopt;
            phys = true;
            // Pixels per metre, or per unknown unit, which libvips takes as millimetres.
            out.xres = be32(c.data, 0) / (unit == 1 ? 1000.0 : 1.0);
            out.yres = be32(c.data, 4) / (unit == 1 ? 1000.0 : 1.0);
        } else if (c.type == "eXIf" || c.type == "iCCP" || is_critical(c)) {
            return std::nullopt;
        }
    }
    if (out.idat.empty()) return std::nullopt;
    return out;
}

// Whether the palette and transparency suit the colour type as libpng
// accepts them without complaint.
bool fits(const Layout& l, int color_type) {
    const std::size_t entries = l.palette.size() / 3;
    if (!l.palette.empty() && (l.palette.size() % 3 != 0 || entries > 256)) return false;
    switch (color_type) {
        case PNG_PALETTE:
            return entries > 0 && l.trns.size() <= entries;
        case PNG_GREY:
            return l.palette.empty() && (l.trns.empty() || (l.trns.size() == 2 && be16(l.trns, 0) <= 255));
        case PNG_RGB:
            return l.trns.empty() || (l.trns.size() == 6 && be16(l.trns, 0) <= 255 &&
                                      be16(l.trns, 2) <= 255 && be16(l.trns, 4) <= 255);
        case PNG_GREY_ALPHA:
            return l.palette.empty() && l.trns.empty();
        default:
            return l.trns.empty();
    }
}

unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
    const int pa = std::abs(int(b) - int(c)), pb = std::abs(int(a) - int(c)),
              pc = std::abs(int(a) + int(b) - 2 * int(c));
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Undoes one row's filter; `prev` is the row above, already unfiltered
// (zeros above the first). False for a filter type PNG does not have.
template <int BPP>
bool unfilter_row(unsigned char* __restrict row, const unsigned char* __restrict prev, std::size_t n,
                  unsigned char filter) {
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = BPP; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - BPP]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < BPP; ++i)
                row[i] = static_cast<unsigned char>(row[i] + (prev[i] >> 1));
            for (std::size_t i = BPP; i < n; ++i)
                row[i] = static_cast<unsigned char>(row[i] + ((row[i - BPP] + prev[i]) >> 1));
            return true;
        case 4:
            for (std::size_t i = 0; i < BPP; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
            for (std::size_t i = BPP; i < n; ++i)
                row[i] = static_cast<unsigned char>(row[i] + paeth(row[i - BPP], prev[i], prev[i - BPP]));
            return true;
        default:
            return false;
    }
}

using Unfilter = bool (*)(unsigned char*, const unsigned char*, std::size_t, unsigned char);
constexpr std::array<Unfilter, 4> UNFILTERS = {unfilter_row<1>, unfilter_row<2>, unfilter_row<3>,
                                               unfilter_row<4>};

// Unfilters the inflated rows (each a filter byte and `row` bytes) in place
// and packs them to the front of the buffer, without their filter bytes.
bool unfilter_rows(unsigned char* raw, std::size_t row, std::size_t height, int bpp) {
    const Unfilter unfilter = UNFILTERS[std::size_t(bpp - 1)];
    const std::vector<unsigned char> zeros(row, 0);
    const unsigned char* prev = zeros.data();
    for (std::size_t y = 0; y < height; ++y) {
        unsigned char* line = raw + y * (row + 1);
        if (!unfilter(line + 1, prev, row, line[0])) return false;
        // Row y moves to y × row: behind rows already packed, never over a
        // row still to be unfiltered.
        unsigned char* packed = raw + y * row;
        std::memmove(packed, line + 1, row);
        prev = packed;
    }
    return true;
}

using Samples = std::unique_ptr<unsigned char[], FreeSamples>;

Samples allocate(std::size_t n) {
    Samples out(static_cast<unsigned char*>(std::malloc(n)));
    if (!out) throw std::bad_alloc();
    return out;
}

// Palette indices to RGB or RGBA as libpng expands them: entries past the
// palette are black, entries past tRNS opaque.
Samples expand_palette(const unsigned char* index, std::size_t n, const Layout& l, int bands) {
    std::array<std::array<unsigned char, 4>, 256> lut{};
    for (auto& e : lut) e[3] = 255;
    for (std::size_t i = 0; i < l.palette.size() / 3; ++i)
        for (std::size_t c = 0; c < 3; ++c) lut[i][c] = static_cast<unsigned char>(l.palette[3 * i + c]);
    for (std::size_t i = 0; i < l.trns.size(); ++i) lut[i][3] = static_cast<unsigned char>(l.trns[i]);
    Samples out = allocate(n * std::size_t(bands));
    unsigned char* to = out.get();
    for (std::size_t i = 0; i < n; ++i, to += bands)
        std::memcpy(to, lut[index[i]].data(), std::size_t(bands));
    return out;
}

// Grey or RGB with one colour made transparent by tRNS: an alpha channel
// added, 0 on that colour and 255 elsewhere.
Samples add_key_alpha(const unsigned char* from, std::size_t n, std::string_view trns, int channels) {
    std::array<unsigned char, 3> key{};
    for (int c = 0; c < channels; ++c)
        key[std::size_t(c)] = static_cast<unsigned char>(be16(trns, 2 * std::size_t(c)));
    Samples out = allocate(n * std::size_t(channels + 1));
    unsigned char* to = out.get();
    const auto ch = std::size_t(channels);
    for (std::size_t i = 0; i < n; ++i, from += ch, to += ch + 1) {
        std::memcpy(to, from, ch);
        to[ch] = std::memcmp(from, key.data(), ch) == 0 ? 0 : 255;
    }
    return out;
}

}  // namespace

std::optional<PngPixels> decode_png8(const PngChunks& png, std::uint64_t max_pixels) {
    if (!png.complete || png.chunks.empty()) return std::nullopt;
    const PngChunk& ihdr = png.chunks.front();
    if (ihdr.type != "IHDR" || ihdr.data.size() != 13 || !ihdr.crc_ok) return std::nullopt;
    const std::uint32_t width = be32(ihdr.data, 0), height = be32(ihdr.data, 4);
    const auto field = [&](std::size_t i) { return static_cast<unsigned char>(ihdr.data[i]); };
    const int color_type = field(9);
    const int channels = channels_of(color_type);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    if (field(8) != 8 || channels == 0 || field(10) != 0 || field(11) != 0 || field(12) != 0)
        return std::nullopt;
    if (std::uint64_t(width) * height > max_pixels) return std::nullopt;
    const auto layout = read_layout(png);
    if (!layout || !fits(*layout, color_type)) return std::nullopt;

    // One stretch of compressed data: the IDAT chunk itself when there is one.
    std::string joined;
    std::string_view compressed = layout->idat.front();
    if (layout->idat.size() > 1) {
        joined.reserve(layout->idat_size);
        for (const auto part : layout->idat) joined.append(part);
        compressed = joined;
    }
    const std::size_t row = std::size_t(width) * std::size_t(channels);
    const std::size_t raw_size = std::size_t(height) * (row + 1);
    Samples raw = allocate(raw_size);
    {
        const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        if (!inflater) throw std::bad_alloc();
        // Without an actual-size out parameter, libdeflate succeeds only when
        // the stream fills the rows exactly. Data past the last row libpng
        // skips with a warning: libvips reads such a file.
        switch (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), raw.get(),
                                           raw_size, nullptr)) {
            case LIBDEFLATE_SUCCESS:
                break;
            case LIBDEFLATE_INSUFFICIENT_SPACE:
                return std::nullopt;
            default:
                throw ImageError("Broken PNG file: the image data is damaged or incomplete");
        }
    }
    joined = {};
    if (!unfilter_rows(raw.get(), row, height, channels))
        throw ImageError("Broken PNG file: unknown row filter");

    PngPixels out;
    out.width = int(width);
    out.height = int(height);
    out.xres = layout->xres;
    out.yres = layout->yres;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (color_type == PNG_PALETTE) {
        out.bands = layout->trns.empty() ? 3 : 4;
        out.samples = expand_palette(raw.get(), pixels, *layout, out.bands);
    } else if (!layout->trns.empty()) {
        out.bands = channels + 1;
        out.samples = add_key_alpha(raw.get(), pixels, layout->trns, channels);
    } else {
        out.bands = channels;
        out.samples = std::move(raw);
    }
    return out;
}

}  // namespace velmora::image::detail
