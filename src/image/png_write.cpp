#include "image/png_write.hpp"

#include "core/parallel.hpp"
#include "image/image_decode.hpp"
#include "image/png_chunks.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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
        case 1:
            return PNG_GREY;
        case 2:
            return PNG_GREY_ALPHA;
        case 3:
            return PNG_RGB;
        case 4:
            return PNG_RGBA;
        default:
            throw ImageError("a PNG has 1 to 4 bands, not " + std::to_string(bands));
    }
}

std::string ihdr_chunk(int width, int height, int bands, int depth) {
    std::string header(13, '\0');
    put_be32(put_be32(header.data(), std::uint32_t(width)), std::uint32_t(height));
    header[8] = char(depth);  // bits per sample; compression, filter method and interlace stay 0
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
    const std::string ihdr = ihdr_chunk(width, height, bands, 8);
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

// Bytes of raw data a band holds, about: large enough that deflate loses
// little at its edges, small enough that a 2048² picture keeps a machine's
// cores busy.
constexpr std::size_t BAND_BYTES = 512 * 1024;

// Paeth's predictor of PNG's filter type 4.
inline unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Row `y` as PNG holds it: 16-bit samples in big-endian order.
const unsigned char* png_row(const PngRaster& r, int y, std::size_t row, unsigned char* scratch) {
    const unsigned char* src = r.pixels + r.stride * std::size_t(y);
    if (r.depth == 8 || std::endian::native == std::endian::big) return src;
    for (std::size_t i = 0; i + 1 < row; i += 2) {
        scratch[i] = src[i + 1];
        scratch[i + 1] = src[i];
    }
    return scratch;
}

struct Band {
    std::string data;       // the band's part of the zlib stream, one IDAT chunk's data
    std::uint32_t adler;    // of the band's filtered rows
    std::size_t raw_bytes;  // their length
};

// Rows [y0, y1) filtered and deflated; the first band's data begin with the
// zlib header, and each but the last ends with a sync flush (an empty stored
// block), so the next band's blocks may follow. The stream's Adler-32, which
// needs every band's, is left for the caller to put behind the last.
Band deflate_band(const PngRaster& r, int y0, int y1, int level, bool filtered, bool last) {
    const std::size_t row = std::size_t(r.width) * std::size_t(r.bands) * std::size_t(r.depth / 8);
    const std::size_t bpp = std::size_t(r.bands) * std::size_t(r.depth / 8);
    const std::size_t raw_size = (row + 1) * std::size_t(y1 - y0);
    std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
    std::unique_ptr<unsigned char[]> cur_scratch(new unsigned char[row]);
    std::unique_ptr<unsigned char[]> prev_scratch(new unsigned char[row]);
    const unsigned char* prev = filtered && y0 > 0 ? png_row(r, y0 - 1, row, prev_scratch.get()) : nullptr;
    for (int y = y0; y < y1; ++y) {
        const unsigned char* cur = png_row(r, y, row, cur_scratch.get());
        unsigned char* line = raw.get() + (row + 1) * std::size_t(y - y0);
        if (!filtered) {
            line[0] = 0;
            std::memcpy(line + 1, cur, row);
            continue;
        }
        line[0] = 4;
        unsigned char* out = line + 1;
        if (prev == nullptr) {  // the first row: Paeth over a row of zeros is Sub
            for (std::size_t i = 0; i < row; ++i)
                out[i] = std::uint8_t(cur[i] - (i >= bpp ? cur[i - bpp] : 0));
        } else {
            for (std::size_t i = 0; i < bpp; ++i) out[i] = std::uint8_t(cur[i] - prev[i]);
            for (std::size_t i = bpp; i < row; ++i)
                out[i] = std::uint8_t(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        }
        // The row read last becomes the one above; a swapped 16-bit row
        // lives in its scratch buffer, which must then not be overwritten.
        if (cur == cur_scratch.get()) std::swap(cur_scratch, prev_scratch);
        prev = cur;
    }

    // Filtered rows at level 1, the fastest, match runs only: for a photo
    // about as small as zlib's own level 1, in a fraction of its time. Rows
    // as they are need its string matches.
    const int strategy = filtered && level == 1 ? Z_RLE : Z_DEFAULT_STRATEGY;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK)
        throw ImageError("PNG compression level " + std::to_string(level) + " is not available");
    const std::size_t header = y0 == 0 ? 2 : 0;
    // deflateBound leaves no room for the sync flush's empty stored block.
    const std::size_t bound = deflateBound(&z, uLong(raw_size)) + 16;
    // Room for the Adler-32 behind the last band, too.
    Band band{std::string(header + bound + 4, '\0'), libdeflate_adler32(1, raw.get(), raw_size), raw_size};
    char* data = band.data.data();
    if (header != 0) {
        data[0] = 0x78;  // deflate, 32 KiB window; the second byte makes it a multiple of 31
        data[1] = char(level < 2 ? 0x01 : level < 6 ? 0x5e : level == 6 ? 0x9c : 0xda);
    }
    z.next_in = raw.get();
    z.avail_in = uInt(raw_size);
    z.next_out = reinterpret_cast<Bytef*>(data + header);
    z.avail_out = uInt(bound);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const std::size_t written = bound - z.avail_out;
    const bool whole = z.avail_in == 0 && (last ? rc == Z_STREAM_END : rc == Z_OK);
    deflateEnd(&z);
    if (!whole) throw ImageError("the picture could not be compressed");
    band.data.resize(header + written);
    return band;
}

std::string deflated_png(const PngRaster& r, int level, bool filtered) {
    const std::size_t row = std::size_t(r.width) * std::size_t(r.bands) * std::size_t(r.depth / 8);
    const int rows_per_band = int(std::clamp<std::size_t>(BAND_BYTES / (row + 1), 1, std::size_t(r.height)));
    const std::size_t count =
        (std::size_t(r.height) + std::size_t(rows_per_band) - 1) / std::size_t(rows_per_band);
    std::vector<Band> bands(count);
    parallel_for(count, std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
        const int y0 = int(i) * rows_per_band;
        const int y1 = std::min(r.height, y0 + rows_per_band);
        bands[i] = deflate_band(r, y0, y1, level, filtered, i + 1 == count);
    });
    std::uint32_t adler = bands[0].adler;
    std::size_t size = PNG_SIGNATURE.size() + 25 + 12 + 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) adler = std::uint32_t(adler32_combine(adler, bands[i].adler, z_off_t(bands[i].raw_bytes)));
        size += 12 + bands[i].data.size();
    }
    std::string& last = bands.back().data;
    last.resize(last.size() + 4);
    put_be32(last.data() + last.size() - 4, adler);
    std::string out;
    out.reserve(size);
    out += PNG_SIGNATURE;
    out += ihdr_chunk(r.width, r.height, r.bands, r.depth);
    for (Band& band : bands) {
        if (band.data.size() > MAX_CHUNK_DATA) throw ImageError("the picture does not fit a PNG");
        append_chunk(out, "IDAT", band.data);
        band.data = {};
    }
    append_chunk(out, "IEND", {});
    return out;
}

}  // namespace

std::string png_bytes(const PngRaster& raster, int level, bool filtered) {
    if (raster.width < 1 || raster.height < 1) throw ImageError("a PNG needs a positive size");
    if (raster.depth != 8 && raster.depth != 16)
        throw ImageError("a PNG of 8 or 16 bits a sample, not " + std::to_string(raster.depth));
    if (level < 0 || level > 9)
        throw ImageError("PNG compression level " + std::to_string(level) + " is not available");
    if (level == 0 && !filtered && raster.depth == 8)
        return stored_png(raster.pixels, raster.width, raster.height, raster.bands, raster.stride);
    return deflated_png(raster, level, filtered);
}

}  // namespace velmora::image::detail
