// The PNG chunk reader must take any bytes without a fault: walking, reading
// text chunks (inflating compressed ones within their bounds) and rebuilding.
// What it rebuilds must walk cleanly, start with IHDR and the inserted chunk,
// hold only pixel chunks besides it, and read back as exactly that one text.
//
// The first input byte picks the file: odd, the rest as it is; even, the rest
// as chunk records (type index, flags, two length bytes, data) made into a
// PNG with correct CRCs (a flag spoils one), so the text and rebuild rules
// get most of the effort.
#include "image/png_chunks.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using velmora::image::make_chunk;
using velmora::image::PNG_SIGNATURE;

std::string as_png(std::string_view records) {
    static const char* const TYPES[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "tEXt", "zTXt",
                                        "iTXt", "gAMA", "iCCP", "acTL", "fdAT", "ZZZZ", "prVt"};
    std::string out(PNG_SIGNATURE);
    while (records.size() >= 4) {
        const auto type = TYPES[static_cast<unsigned char>(records[0]) % 14];
        const auto flags = static_cast<unsigned char>(records[1]);
        const std::size_t len =
            (static_cast<unsigned char>(records[2]) << 8 | static_cast<unsigned char>(records[3]));
        records.remove_prefix(4);
        std::string data(records.substr(0, len));
        records.remove_prefix(data.size());
        if (flags & 2) {  // compress what follows the keyword, as zTXt/iTXt carry it
            uLongf n = compressBound(data.size());
            std::string z(n, '\0');
            compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                     data.size());
            z.resize(n);
            data =
                std::string("k\0\0", 3) + (std::string(type) == "iTXt" ? std::string("\1\0\0\0", 4) : "") + z;
        }
        std::string chunk = make_chunk(type, data);
        if (flags & 1) chunk.back() ^= 0x5A;
        out += chunk;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::image;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string png = (data[0] & 1) ? std::string(input) : as_png(input);

    (void)walk_png_chunks(png);
    (void)read_png_header(png);
    std::size_t total = 0;
    for (const auto& t : read_png_texts(png)) total += t.text.size();
    if (total > MAX_TEXT_TOTAL + png.size()) std::abort();

    const std::string inserted = text_chunk("velmora", "{\"prompt\": \"\xd0\xba\xd0\xbe\xd1\x82\"}");
    std::string rebuilt;
    try {
        rebuilt = filter_png(png, {inserted});
    } catch (const PngError&) {
        return 0;
    }
    const auto walk = walk_png_chunks(rebuilt);
    if (!walk || !walk->complete || walk->chunks.size() < 3) std::abort();
    if (walk->chunks[0].type != "IHDR" || walk->chunks[1].raw != inserted) std::abort();
    for (std::size_t i = 2; i < walk->chunks.size(); ++i) {
        const auto t = walk->chunks[i].type;
        if (t != "PLTE" && t != "tRNS" && t != "IDAT" && t != "IEND") std::abort();
    }
    const auto texts = read_png_texts(rebuilt);
    if (texts.size() != 1 || texts[0].keyword != "velmora") std::abort();
    return 0;
}
