// The imaging layer's PNG decoder must take any bytes without a fault, and
// whatever it decodes libvips must decode to the very same samples.
//
// The first input byte picks the file: odd, the rest as it is; even, a PNG
// built from the rest so that most inputs reach the rows: a header (size up
// to 64 × 64, colour type, bit depth, interlace), optional PLTE and tRNS,
// then the remaining bytes as the rows, compressed, split into IDAT chunks
// and given right CRCs (a flag spoils one chunk's).
#include "image/png_decode.hpp"

#include "image/image_decode.hpp"

#include <zlib.h>
#include <vips/vips8>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using velmora::image::make_chunk;
using velmora::image::PNG_SIGNATURE;

struct Reader {
    std::string_view in;
    unsigned char byte() {
        if (in.empty()) return 0;
        const auto b = static_cast<unsigned char>(in[0]);
        in.remove_prefix(1);
        return b;
    }
    std::string_view bytes(std::size_t n) {
        const auto out = in.substr(0, n);
        in.remove_prefix(out.size());
        return out;
    }
};

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string as_png(std::string_view input) {
    static const unsigned char TYPES[] = {0, 2, 3, 4, 6, 3, 2, 6, 1};
    static const unsigned char DEPTHS[] = {8, 8, 8, 8, 8, 8, 16, 4, 1};
    Reader r{input};
    const std::uint32_t width = 1 + r.byte() % 64, height = 1 + r.byte() % 64;
    const unsigned char type = TYPES[r.byte() % sizeof TYPES];
    const unsigned char flags = r.byte();
    const unsigned char depth = DEPTHS[(flags >> 4) % sizeof DEPTHS];
    const std::string ihdr =
        be32(width) + be32(height) + std::string{char(depth), char(type), 0, 0, char((flags & 0x80) ? 1 : 0)};
    std::vector<std::string> chunks{make_chunk("IHDR", ihdr)};
    if (flags & 1) chunks.push_back(make_chunk("PLTE", r.bytes(3 * (1 + r.byte()))));
    if (flags & 2) chunks.push_back(make_chunk("tRNS", r.bytes(r.byte() % 8)));
    if (flags & 4) chunks.push_back(make_chunk("pHYs", r.bytes(9)));
    const std::size_t piece = 1 + r.byte();
    uLongf n = compressBound(r.in.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(r.in.data()),
             r.in.size());
    z.resize(n);
    for (std::size_t at = 0; at < z.size(); at += piece)
        chunks.push_back(make_chunk("IDAT", z.substr(at, piece)));
    chunks.push_back(make_chunk("IEND", ""));
    if (flags & 8) chunks[chunks.size() / 2].back() ^= 0x21;
    std::string out(PNG_SIGNATURE);
    for (const auto& c : chunks) out += c;
    return out;
}

// libvips' samples for the file, loaded as the imaging layer loads it.
std::optional<std::string> libvips_samples(const std::string& png) {
    try {
        vips::VImage img = vips::VImage::new_from_buffer(png.data(), png.size(), "",
                                                         vips::VImage::option()
                                                             ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                             ->set("fail_on", VIPS_FAIL_ON_ERROR));
        img = img.copy_memory();
        std::size_t len = 0;
        void* data = img.write_to_memory(&len);
        std::string out(static_cast<const char*>(data), len);
        g_free(data);
        return out;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (VIPS_INIT("fuzz")) std::abort();
    vips_cache_set_max(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::image;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string png = (data[0] & 1) ? std::string(input) : as_png(input);
    const auto walk = walk_png_chunks(png);
    if (!walk || !walk->complete) return 0;
    std::optional<detail::PngPixels> pixels;
    try {
        pixels = detail::decode_png8(*walk, 1u << 16);
    } catch (const ImageError&) {
        return 0;
    }
    if (!pixels) return 0;
    if (pixels->width < 1 || pixels->height < 1 || pixels->bands < 1 || pixels->bands > 4) std::abort();
    const std::size_t n =
        std::size_t(pixels->width) * std::size_t(pixels->height) * std::size_t(pixels->bands);
    const auto expected = libvips_samples(png);
    if (!expected || expected->size() != n || std::memcmp(expected->data(), pixels->samples.get(), n) != 0)
        std::abort();
    return 0;
}
