#include "image/png_write.hpp"

#include "image/image_decode.hpp"
#include "image/png_chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velmora::image::detail {
namespace {

constexpr std::uint64_t MAX_CHUNK_DATA = 0x7FFFFFFF;
constexpr std::size_t MAX_STORED_BLOCK = 65535;

char* put_be32(char* at, std::uint32_t v) {
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
    return at + 4;
}

int color_type(int bands) {
    switch (bands) {
        case 1: return PNG_GREY;
        case 2: return PNG_GREY_ALPHA;
        case 3: return PNG_RGB;
        case 4: return PNG_RGBA;
        default: throw ImageError("a PNG has 1 to 4 bands, not " + std::to_string(bands));
    }
}

std::string ihdr_chunk(int width, int height, int bands) {
    std::string header(13, '\0');
    put_be32(put_be32(header.data(), std::uint32_t(width)), std::uint32_t(height));
    header[8] = 8;  // bits per sample; compression, filter method and interlace stay 0
    header[9] = char(color_type(bands));
    return make_chunk("IHDR", header);
}

// The zlib stream of stored blocks, written straight into its place in the
// file; the block headers fall wherever the 65,535-byte blocks end.
class StoredStream {
public:
    StoredStream(char* at, std::uint64_t total) : at_(at), left_total_(total) {
        *at_++ = 0x78;  // deflate, 32 KiB window
        *at_++ = 0x01;  // no dictionary, fastest level; 0x7801 is a multiple of 31
    }

    void put(const unsigned char* src, std::size_t n) {
        adler_ = libdeflate_adler32(adler_, src, n);
        while (n > 0) {
            if (left_in_block_ == 0) open_block();
            const std::size_t k = std::min(n, left_in_block_);
            std::memcpy(at_, src, k);
            at_ += k, src += k, n -= k;
            left_in_block_ -= k;
        }
    }

    char* finish() { return put_be32(at_, adler_); }

private:
    void open_block() {
        const std::size_t size = std::size_t(std::min<std::uint64_t>(left_total_, MAX_STORED_BLOCK));
        left_total_ -= size;
        *at_++ = left_total_ == 0 ? 1 : 0;  // BFINAL on the last, BTYPE 00 (stored)
        *at_++ = char(size & 0xff);
        *at_++ = char(size >> 8);
        *at_++ = char(~size & 0xff);
        *at_++ = char((~size >> 8) & 0xff);
        left_in_block_ = size;
    }

    char* at_;
    std::uint64_t left_total_;
    std::size_t left_in_block_ = 0;
    std::uint32_t adler_ = 1;
};

constexpr unsigned char FILTER_NONE = 0;

std::string stored_png(const unsigned char* pixels, int width, int height, int bands, std::size_t stride) {
    const std::uint64_t row = std::uint64_t(width) * std::uint64_t(bands);
    const std::uint64_t raw = std::uint64_t(height) * (1 + row);
    const std::uint64_t blocks = (raw + MAX_STORED_BLOCK - 1) / MAX_STORED_BLOCK;
    const std::uint64_t data = 2 + raw + 5 * blocks + 4;
    if (data > MAX_CHUNK_DATA) throw ImageError("the picture does not fit a PNG");
    const std::string ihdr = ihdr_chunk(width, height, bands);
    const std::string iend = make_chunk("IEND", "");

    std::string out(PNG_SIGNATURE.size() + ihdr.size() + 12 + std::size_t(data) + iend.size(), '\0');
    char* at = std::copy(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), out.data());
    at = std::copy(ihdr.begin(), ihdr.end(), at);
    at = put_be32(at, std::uint32_t(data));
    char* const idat = at;
    at = std::copy_n("IDAT", 4, at);
    StoredStream stream(at, raw);
    for (int y = 0; y < height; ++y) {
        stream.put(&FILTER_NONE, 1);
        stream.put(pixels + stride * std::size_t(y), std::size_t(row));
    }
    at = stream.finish();
    at = put_be32(at, libdeflate_crc32(0, idat, std::size_t(at - idat)));
    std::copy(iend.begin(), iend.end(), at);
    return out;
}

std::string deflated_png(const unsigned char* pixels, int width, int height, int bands, std::size_t stride,
                         int level) {
    const std::string ihdr = ihdr_chunk(width, height, bands);
    const std::size_t row = std::size_t(width) * std::size_t(bands);
    // Every row behind its filter byte.
    const std::size_t raw_size = (row + 1) * std::size_t(height);
    std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
    for (int y = 0; y < height; ++y) {
        unsigned char* line = raw.get() + (row + 1) * std::size_t(y);
        line[0] = FILTER_NONE;
        std::memcpy(line + 1, pixels + stride * std::size_t(y), row);
    }
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
    if (!compressor) throw ImageError("PNG compression level " + std::to_string(level) + " is not available");
    std::string idat(libdeflate_zlib_compress_bound(compressor.get(), raw_size), '\0');
    idat.resize(libdeflate_zlib_compress(compressor.get(), raw.get(), raw_size, idat.data(), idat.size()));
    if (idat.empty() || idat.size() > MAX_CHUNK_DATA) throw ImageError("the picture does not fit a PNG");
    raw.reset();

    std::string out(PNG_SIGNATURE);
    out += ihdr;
    out += make_chunk("IDAT", idat);
    out += make_chunk("IEND", {});
    return out;
}

}  // namespace

std::string png_unfiltered8(const unsigned char* pixels, int width, int height, int bands, std::size_t stride,
                            int level) {
    if (width < 1 || height < 1) throw ImageError("a PNG needs a positive size");
    return level == 0 ? stored_png(pixels, width, height, bands, stride)
                      : deflated_png(pixels, width, height, bands, stride, level);
}

}  // namespace velmora::image::detail
