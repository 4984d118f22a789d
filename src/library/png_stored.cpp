/*
 * Wraps raw pixels in a PNG without compressing them. The exact size of the file is worked out
 * first, so one buffer is allocated and filled front to back: signature, IHDR, a single IDAT,
 * IEND. StoredStream writes the zlib data straight into that buffer while the rows are fed to it,
 * and the chunk's CRC is taken once the stream is finished.
 */
#include "library/png_stored.hpp"

#include "library/png_chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace velmora::library::detail {

namespace {

// PNG limits a chunk's length to 2^31 - 1 bytes.
constexpr std::uint64_t MAX_CHUNK_DATA = 0x7fffffff;
constexpr std::size_t MAX_STORED_BLOCK = 65535;

// Writes the most significant byte first and returns the position after it, so calls can be
// chained.
char* put_be32(char* at, std::uint32_t v) {
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
    return at + 4;
}

// The zlib stream of stored blocks, written straight into its place in the
// file; the block headers fall wherever the 65,535-byte blocks end.
class StoredStream {
public:
    // The bytes later given to put() must add up to exactly `total`, since the block sizes and the
    // final-block flag are derived from it.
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
    // With 70,000 bytes in total, the first block takes 65,535 with flag 0 and the second 4,465
    // with flag 1. The size is followed by its complement, as deflate requires.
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
    // Adler-32 starts from 1, not 0.
    std::uint32_t adler_ = 1;
};

}  // namespace

// `pixels` holds 8-bit samples in rows without padding, and `bands` must be 1 to 4, as it indexes
// the colour table.
std::optional<std::string> stored_png(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
                                      int bands) {
    static constexpr char COLOUR_TYPE[] = {0, 0, 4, 2, 6};
    const std::uint64_t row = std::uint64_t(width) * std::uint64_t(bands);
    const std::uint64_t raw = std::uint64_t(height) * (1 + row);
    const std::uint64_t blocks = (raw + MAX_STORED_BLOCK - 1) / MAX_STORED_BLOCK;
    // Zlib header, rows with their filter bytes, 5 bytes per block header, Adler-32. For 100 by 50
    // pixels in 3 bands: 2 + 15050 + 5 + 4 = 15061.
    const std::uint64_t data = 2 + raw + 5 * blocks + 4;
    if (data > MAX_CHUNK_DATA) return std::nullopt;

    std::string header(13, '\0');
    put_be32(put_be32(header.data(), width), height);
    header[8] = 8;                   // bits per sample
    header[9] = COLOUR_TYPE[bands];  // compression, filter method and interlace stay 0
    const std::string ihdr = make_chunk("IHDR", header);
    const std::string iend = make_chunk("IEND", "");

    // The 12 bytes are the IDAT chunk's length, type and CRC.
    std::string out(PNG_SIGNATURE.size() + ihdr.size() + 12 + std::size_t(data) + iend.size(), '\0');
    char* at = std::copy(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), out.data());
    at = std::copy(ihdr.begin(), ihdr.end(), at);
    at = put_be32(at, std::uint32_t(data));
    // The CRC covers the type and the data but not the length, so its start is kept here.
    char* const idat = at;
    at = std::copy_n("IDAT", 4, at);
    StoredStream stream(at, raw);
    static constexpr unsigned char FILTER_NONE = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.put(&FILTER_NONE, 1);
        stream.put(pixels + y * row, std::size_t(row));
    }
    at = stream.finish();
    at = put_be32(at, libdeflate_crc32(0, idat, std::size_t(at - idat)));
    std::copy(iend.begin(), iend.end(), at);
    return out;
}

}  // namespace velmora::library::detail
