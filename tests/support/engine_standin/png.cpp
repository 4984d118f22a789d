/*
 * Writes PNG files chunk by chunk into a string and reads the size back from a header. Both
 * writers first build rows with a filter byte in front of each, then share one function that adds
 * the signature, header, texts and pixel stream. The generated pictures depend on nothing but
 * size, seed and texts, so equal arguments give equal bytes.
 */
#include "support/engine_standin/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmora::standin {

namespace {

constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";

// Most significant byte first, as PNG wants it: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, std::uint32_t(data.size()));
    // Taken after the length is written, because the CRC covers the type and the data but not the
    // length.
    const std::size_t start = out.size();
    out += type;
    out += data;
    put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Mixes the bits so that neighbouring seeds give unrelated colours; the multiplications are meant
// to wrap at 64 bits.
std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The PNG of `rows`: height rows of 1 + width × 3 bytes, each led by its
// filter type 0 (none).
std::string png_of_rows(std::uint32_t width, std::uint32_t height, std::string_view rows,
                        const TextChunks& texts) {
    std::string out(SIGNATURE);
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    // The explicit length 5 keeps the zero bytes, which would otherwise end the string after two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);
    for (const auto& [key, text] : texts) put_chunk(out, "tEXt", key + '\0' + text);

    // Stored, not compressed: like its steps, the stand-in's pictures cost
    // next to no time, so timings of its callers measure the callers. The
    // stream goes straight into its chunk, whose length and CRC follow.
    static thread_local const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>
        stored(libdeflate_alloc_compressor(0), &libdeflate_free_compressor);
    // The compressor is made once per thread and reused, as one libdeflate compressor must not
    // serve two threads at the same time.
    if (!stored) throw std::runtime_error("libdeflate could not make a compressor");
    const std::size_t start = out.size();
    const std::size_t bound = libdeflate_zlib_compress_bound(stored.get(), rows.size());
    // Leaves room for 4 bytes of length, 4 of type and the largest possible stream; the length is
    // filled in once the real size is known.
    out.resize(start + 8 + bound);
    std::copy_n("IDAT", 4, out.data() + start + 4);
    char* idat = out.data() + start + 4;
    const std::size_t size = libdeflate_zlib_compress(stored.get(), rows.data(), rows.size(), idat + 4, bound);
    if (size == 0) throw std::runtime_error("libdeflate could not store the picture");
    out.resize(start + 8 + size);
    std::string length;
    put_u32(length, std::uint32_t(size));
    length.copy(out.data() + start, 4);
    // The CRC is computed before put_u32 appends, which matters because appending may move the
    // buffer that idat points into.
    put_u32(out, libdeflate_crc32(0, idat, size + 4));
    put_chunk(out, "IEND", "");
    return out;
}

}  // namespace

std::string encode_png(std::uint32_t width, std::uint32_t height, std::string_view rgb,
                       const TextChunks& texts) {
    if (rgb.size() != std::size_t(width) * height * 3)
        throw std::invalid_argument("PNG pixel data of the wrong size");
    const std::size_t row = std::size_t(width) * 3;
    std::string rows(rgb.size() + height, '\0');
    // With width 2 a row has 6 bytes and takes 7 here: row y starts at y * 7 with its zero filter
    // byte, and its pixels follow at y * 7 + 1.
    for (std::uint32_t y = 0; y < height; ++y) rgb.copy(rows.data() + y * (row + 1) + 1, row, y * row);
    return png_of_rows(width, height, rows, texts);
}

std::string render_picture(std::uint32_t width, std::uint32_t height, std::uint64_t seed,
                           const TextChunks& texts) {
    const std::uint64_t s = splitmix64(seed);
    const unsigned r0 = s & 255, g0 = (s >> 8) & 255, b0 = (s >> 16) & 255;
    // Two bits each plus 1 give steps of 1 to 4, so red always changes along a row and green down
    // a column.
    const unsigned dx = 1 + ((s >> 24) & 3), dy = 1 + ((s >> 26) & 3);
    std::string rows((std::size_t(width) * 3 + 1) * height, '\0');
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        ++i;  // the row's filter type stays 0
        for (std::uint32_t x = 0; x < width; ++x) {
            // Values wrap at 256: with r0 = 250 and dx = 4, column 2 gives 258, stored as 2.
            rows[i++] = char((r0 + x * dx) & 255);
            rows[i++] = char((g0 + y * dy) & 255);
            rows[i++] = char((b0 + x + y) & 255);
        }
    }
    return png_of_rows(width, height, rows, texts);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
    // 24 bytes reach just to the end of the height: signature 8, length 4, type 4, width 4, height
    // 4. Nothing after them is looked at, and no CRC is checked.
    if (bytes.size() < 24 || bytes.substr(0, 8) != SIGNATURE || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    const auto u32 = [&](std::size_t at) {
        const auto b = [&](std::size_t k) {
            // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended and
            // spoil the higher bytes.
            return std::uint32_t(static_cast<unsigned char>(bytes[at + k]));
        };
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    };
    return std::pair{u32(16), u32(20)};
}

}  // namespace velmora::standin
