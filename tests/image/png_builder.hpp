// Test pictures made by hand: a minimal PNG writer (any row filter, IDAT
// split as asked) and
// an independent chunk walker, so the tests check the image layer's chunk module
// against code that shares nothing with it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::image::testing {

inline void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline std::uint32_t get32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

inline std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    const std::string_view body(out.data() + 4, out.size() - 4);
    put32(out,
          static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
}

inline std::string zlib_compress(std::string_view data) {
    uLongf len = compressBound(data.size());
    std::string out(len, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                 data.size()) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(len);
    return out;
}

struct PngSpec {
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    int color_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bit_depth = 8;
    // Sample bytes of pixel (x, y), as many as the colour type has channels
    // (two bytes each at depth 16); default: a deterministic pattern.
    std::function<std::string(std::uint32_t x, std::uint32_t y)> pixel;
    std::string palette;                   // PLTE data (colour type 3)
    std::string trns;                      // tRNS data, when not empty
    std::vector<std::string> before_idat;  // complete chunks after IHDR (and PLTE, tRNS)
    std::vector<std::string> after_idat;   // complete chunks before IEND
    // The filter type of row y (0 none, 1 sub, 2 up, 3 average, 4 Paeth);
    // default none. A value past 4 is written as it is.
    std::function<int(std::uint32_t y)> filter;
    // The compressed data split into IDAT chunks of this many bytes; 0: one.
    std::size_t idat_piece = 0;
};

inline int channels(int color_type) {
    switch (color_type) {
        case 0:
        case 3:
            return 1;
        case 4:
            return 2;
        case 2:
            return 3;
        default:
            return 4;
    }
}

// One row filtered with `type` against the row above (`prev`, zeros above
// the first); `bpp` bytes a pixel. The filters as the PNG standard defines them.
inline std::string filtered(int type, std::string_view row, std::string_view prev, std::size_t bpp) {
    std::string out(1, static_cast<char>(type));
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int x = static_cast<unsigned char>(row[i]);
        const int a = i >= bpp ? static_cast<unsigned char>(row[i - bpp]) : 0;
        const int b = static_cast<unsigned char>(prev[i]);
        const int c = i >= bpp ? static_cast<unsigned char>(prev[i - bpp]) : 0;
        int predicted = 0;
        if (type == 1) predicted = a;
        if (type == 2) predicted = b;
        if (type == 3) predicted = (a + b) / 2;
        if (type == 4) {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        out.push_back(static_cast<char>((x - predicted) & 0xFF));
    }
    return out;
}

inline std::string png(const PngSpec& spec) {
    const int n = channels(spec.color_type) * (spec.bit_depth / 8);
    std::string raw;
    std::string prev(std::size_t(spec.width) * std::size_t(n), '\0');
    for (std::uint32_t y = 0; y < spec.height; ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < spec.width; ++x) {
            if (spec.pixel) {
                row.append(spec.pixel(x, y));
            } else {
                for (int c = 0; c < n; ++c)
                    row.push_back(static_cast<char>((x * 37 + y * 11 + c * 71) & 0xFF));
            }
        }
        raw += filtered(spec.filter ? spec.filter(y) : 0, row, prev, std::size_t(n));
        prev = std::move(row);
    }
    std::string ihdr;
    put32(ihdr, spec.width);
    put32(ihdr, spec.height);
    ihdr.push_back(static_cast<char>(spec.bit_depth));
    ihdr.push_back(static_cast<char>(spec.color_type));
    ihdr.append(std::string(3, '\0'));  // compression, filter, interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += chunk("IHDR", ihdr);
    if (!spec.palette.empty()) out += chunk("PLTE", spec.palette);
    if (!spec.trns.empty()) out += chunk("tRNS", spec.trns);
    for (const auto& c : spec.before_idat) out += c;
    const std::string data = zlib_compress(raw);
    const std::size_t piece = spec.idat_piece ? spec.idat_piece : data.size();
    for (std::size_t at = 0; at < data.size(); at += piece) out += chunk("IDAT", data.substr(at, piece));
    for (const auto& c : spec.after_idat) out += c;
    out += chunk("IEND", "");
    return out;
}

struct WalkedChunk {
    std::string type;
    std::string data;
};

// Every chunk of a PNG in order, checking the signature, lengths and CRCs;
// throws on anything malformed.
inline std::vector<WalkedChunk> walk(std::string_view file) {
    if (file.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
        throw std::runtime_error("no PNG signature");
    std::vector<WalkedChunk> out;
    std::size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 12) throw std::runtime_error("truncated chunk");
        const std::uint32_t len = get32(file, at);
        if (file.size() - at - 12 < len) throw std::runtime_error("chunk longer than file");
        const std::string_view body = file.substr(at + 4, 4 + len);
        if (crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()) != get32(file, at + 8 + len))
            throw std::runtime_error("bad CRC");
        out.push_back({std::string(body.substr(0, 4)), std::string(body.substr(4))});
        at += 12 + len;
    }
    if (out.empty() || out.back().type != "IEND") throw std::runtime_error("no IEND at the end");
    return out;
}

inline std::vector<std::string> types_of(std::string_view file) {
    std::vector<std::string> types;
    for (const auto& c : walk(file)) types.push_back(c.type);
    return types;
}

// tEXt data: keyword NUL latin-1 text.
inline std::string text_data(std::string_view keyword, std::string_view text) {
    return std::string(keyword) + '\0' + std::string(text);
}

}  // namespace velmora::image::testing
