/*
 * Encodes 8-bit pixel rows as a complete PNG in memory. png_unfiltered8 packs the rows tightly,
 * each behind its filter byte, compresses them in one libdeflate call and wraps the result in
 * IHDR, IDAT and IEND chunks. A band count outside 1 to 4, a size below 1 or a failed compression
 * ends in ImageError, so no partial file is returned.
 */
#include "library/png_write.hpp"

#include "library/image_decode.hpp"
#include "library/png_chunks.hpp"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace velmora::library::detail {
namespace {

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

int color_type(int bands) {
    switch (bands) {
        case 1: return 0;
        case 2: return 4;
        case 3: return 2;
        case 4: return 6;
        default: throw ImageError("a PNG has 1 to 4 bands, not " + std::to_string(bands));
    }
}

}  // namespace

std::string png_unfiltered8(const unsigned char* pixels, int width, int height, int bands, std::size_t stride,
                            int level) {
    const int type = color_type(bands);
    if (width < 1 || height < 1) throw ImageError("a PNG needs a positive size");
    // Widened before multiplying: 40000 × 4 bytes × 20000 rows is 3.2 billion, past the range of
    // int.
    const std::size_t row = std::size_t(width) * std::size_t(bands);
    // Every row behind its filter byte 0 (none).
    const std::size_t raw_size = (row + 1) * std::size_t(height);
    std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
    for (int y = 0; y < height; ++y) {
        unsigned char* line = raw.get() + (row + 1) * std::size_t(y);
        line[0] = 0;
        // stride is the distance between input rows and may exceed row; the padding is not copied.
        // Ten RGB pixels take 31 bytes per packed line.
        std::memcpy(line + 1, pixels + stride * std::size_t(y), row);
    }
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
    if (!compressor) throw ImageError("PNG compression level " + std::to_string(level) + " is not available");
    std::string idat(libdeflate_zlib_compress_bound(compressor.get(), raw_size), '\0');
    // libdeflate returns 0 on failure, which leaves idat empty for the check below.
    idat.resize(libdeflate_zlib_compress(compressor.get(), raw.get(), raw_size, idat.data(), idat.size()));
    if (idat.empty() || idat.size() > 0x7FFFFFFF) throw ImageError("the picture does not fit a PNG");
    // Frees the uncompressed copy before the chunks duplicate the compressed data.
    raw.reset();

    std::string ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr += {char(8), char(type), char(0), char(0), char(0)};  // depth, type, deflate, filter set 0, no interlace
    std::string out(PNG_SIGNATURE);
    out += make_chunk("IHDR", ihdr);
    out += make_chunk("IDAT", idat);
    out += make_chunk("IEND", {});
    return out;
}

}  // namespace velmora::library::detail
