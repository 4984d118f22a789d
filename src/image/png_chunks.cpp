/*
 * Treats a PNG as a signature followed by length-prefixed chunks, and both reading and rebuilding
 * start from the same walk over them. The walk yields views into the caller's bytes, which must
 * therefore outlive the chunks. Text reading turns those views into owned UTF-8 strings, with one
 * inflate budget shared across a whole picture. Rebuilding copies the kept chunks byte for byte
 * and splices in new ones made by the chunk builders here.
 */
#include "image/png_chunks.hpp"

#include "core/text.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace velmora::image {

namespace {

// Big-endian, as PNG stores its integers. The cast to unsigned char comes first because a signed
// char of 0xFF would widen to 0xFFFFFFFF and spoil the higher bytes. The caller must have checked
// that four bytes exist at `at`.
std::uint32_t be32(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void put_be32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::uint32_t chunk_crc(std::string_view type_and_data) {
    // libdeflate's CRC uses the carry-less multiply of the CPU: about four
    // times zlib's speed, which counts when every stored picture is walked.
    return libdeflate_crc32(0, type_and_data.data(), type_and_data.size());
}

// Code points of well-formed UTF-8; nullopt otherwise.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
    // Each lead byte sets how many continuation bytes follow, and each of those adds six bits. C3
    // A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        // The last byte needed is at i + extra, so that index must lie below the size before the
        // loop reads it.
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (d & 0x3F);
        }
        // E0 80 80 would decode to 0, which has a one-byte form, so it is refused, as are
        // surrogates and values past U+10FFFF.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// Inflates a whole zlib stream of at most `limit` bytes; nullopt when the
// stream is broken, truncated or larger.
std::optional<std::string> inflate_bounded(std::string_view in, std::size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    std::string out;
    std::array<char, 16384> buf;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = buf.size() - zs.avail_out;
        // Tested before appending, so `out` never grows past the limit. Z_BUF_ERROR merely serves
        // as a result other than Z_STREAM_END, which also refuses a stream that ends in this very
        // step.
        if (out.size() + produced > limit) {
            rc = Z_BUF_ERROR;
            break;
        }
        out.append(buf.data(), produced);
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0) break;  // input ended before the stream did
    }
    inflateEnd(&zs);
    // Only a stream that reached its own end counts; bytes left in the input after that end are
    // ignored.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// One budget serves all chunks of a picture, and only compressed text draws on it. After 60 MiB of
// inflated text, the next chunk may give at most 4 MiB instead of 8.
struct TextBudget {
    std::size_t left = MAX_TEXT_TOTAL;
    std::optional<std::string> inflate(std::string_view in) {
        auto text = inflate_bounded(in, std::min(MAX_TEXT_CHUNK, left));
        if (text) left -= text->size();
        return text;
    }
};

// All three types begin with a keyword and a NUL, so that part is split off first; an empty
// keyword drops the chunk. The caller passes only these types, which is why the last branch can
// take iTXt for granted.
std::optional<PngText> read_text_chunk(const PngChunk& c, TextBudget& budget) {
    const auto nul = c.data.find('\0');
    if (nul == std::string_view::npos || nul == 0) return std::nullopt;
    PngText t{latin1_to_utf8(c.data.substr(0, nul)), {}};
    const std::string_view rest = c.data.substr(nul + 1);
    if (c.type == "tEXt") {
        t.text = latin1_to_utf8(rest);
    } else if (c.type == "zTXt") {
        if (rest.empty() || rest[0] != 0) return std::nullopt;
        auto text = budget.inflate(rest.substr(1));
        if (!text) return std::nullopt;
        t.text = latin1_to_utf8(*text);
    } else {  // iTXt: flag, method, language tag NUL, translated keyword NUL, text
        if (rest.size() < 2) return std::nullopt;
        const char flag = rest[0], method = rest[1];
        const auto lang_end = rest.find('\0', 2);
        if (lang_end == std::string_view::npos) return std::nullopt;
        const auto tkey_end = rest.find('\0', lang_end + 1);
        if (tkey_end == std::string_view::npos) return std::nullopt;
        std::string_view body = rest.substr(tkey_end + 1);
        std::string inflated;
        if (flag == 1) {
            if (method != 0) return std::nullopt;
            auto text = budget.inflate(body);
            if (!text) return std::nullopt;
            inflated = std::move(*text);
            // `body` now views `inflated`, which is declared outside this block so that it lives
            // until the text is copied.
            body = inflated;
        } else if (flag != 0) {
            return std::nullopt;
        }
        // Used purely as a check; the text is stored as the original bytes.
        if (!decode_utf8(body)) return std::nullopt;
        t.text = std::string(body);
    }
    return t;
}

}  // namespace

std::optional<PngChunks> walk_png_chunks(std::string_view png) {
    if (!png.starts_with(PNG_SIGNATURE)) return std::nullopt;
    PngChunks out;
    std::size_t at = PNG_SIGNATURE.size();
    // Twelve bytes are the smallest chunk: length, type and CRC around no data. `at` never passes
    // the end, because the length test below admits only chunks that fit, so the subtraction
    // cannot wrap.
    while (png.size() - at >= 12) {
        const std::uint32_t length = be32(png, at);
        if (length > 0x7FFFFFFFu || length > png.size() - at - 12) break;
        const std::string_view type = png.substr(at + 4, 4);
        if (!std::all_of(type.begin(), type.end(), is_letter)) break;
        PngChunk c;
        c.type = type;
        c.data = png.substr(at + 8, length);
        c.raw = png.substr(at, 12 + static_cast<std::size_t>(length));
        // The CRC covers type and data but not the length. A mismatch is only recorded, leaving
        // each caller to decide whether it matters.
        c.crc_ok =
            chunk_crc(png.substr(at + 4, 4 + static_cast<std::size_t>(length))) == be32(png, at + 8 + length);
        out.chunks.push_back(c);
        // An IHDR at 8 with 13 data bytes takes 25 bytes in all, so the next chunk starts at 33.
        at += 12 + static_cast<std::size_t>(length);
        if (type == "IEND") {
            out.complete = true;
            break;
        }
    }
    return out;
}

std::vector<PngText> read_png_texts(std::string_view png) {
    const auto walk = walk_png_chunks(png);
    return walk ? read_png_texts(*walk) : std::vector<PngText>{};
}

std::vector<PngText> read_png_texts(const PngChunks& walk) {
    std::vector<PngText> texts;
    TextBudget budget;
    for (const auto& c : walk.chunks) {
        if (!c.crc_ok || (c.type != "tEXt" && c.type != "zTXt" && c.type != "iTXt")) continue;
        if (auto t = read_text_chunk(c, budget)) texts.push_back(std::move(*t));
    }
    return texts;
}

std::string make_chunk(std::string_view type, std::string_view data) {
    std::string out;
    out.reserve(12 + data.size());
    append_chunk(out, type, data);
    return out;
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
    const std::size_t start = out.size();
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    // The view runs from the type to the current end of `out`, so the CRC has to be computed
    // before its own bytes are added.
    put_be32(out, chunk_crc(std::string_view(out).substr(start + 4)));
}

std::string text_chunk(std::string_view keyword, std::string_view text) {
    const auto cps = decode_utf8(text);
    if (!cps) throw std::invalid_argument("PNG text is not valid UTF-8");
    std::string data(keyword);
    data.push_back('\0');
    // Empty text passes this test too and becomes a tEXt chunk with nothing after the keyword's
    // NUL.
    if (std::all_of(cps->begin(), cps->end(), [](char32_t cp) { return cp <= 0xFF; })) {
        for (const char32_t cp : *cps) data.push_back(static_cast<char>(cp));
        return make_chunk("tEXt", data);
    }
    data.append(std::string_view("\0\0\0\0", 4));  // flag, method, language tag, translated keyword
    data.append(text);
    return make_chunk("iTXt", data);
}

std::string filter_png(std::string_view png, const std::vector<std::string>& inserted) {
    const auto walk = walk_png_chunks(png);
    if (!walk) throw PngError("Not a PNG file");
    if (!walk->complete) throw PngError("Truncated PNG file");
    // `front()` is valid here because a complete walk holds at least IEND.
    if (walk->chunks.front().type != "IHDR") throw PngError("PNG file does not start with IHDR");
    std::string out(PNG_SIGNATURE);
    out.reserve(png.size() + 256);
    bool first = true;
    for (const auto& c : walk->chunks) {
        const bool kept =
            c.type == "IHDR" || c.type == "PLTE" || c.type == "tRNS" || c.type == "IDAT" || c.type == "IEND";
        if (is_critical(c) && !kept) throw PngError("Unknown critical PNG chunk");
        if (c.type == "IHDR" && !first) throw PngError("Misplaced IHDR chunk");
        if (!kept) continue;
        out.append(c.raw);
        // The first chunk kept is IHDR, as checked above, so the insertion happens once, directly
        // after it. Clearing `first` also makes a second IHDR an error.
        if (first) {
            for (const auto& chunk : inserted) out.append(chunk);
            first = false;
        }
    }
    return out;
}

std::optional<PngHeader> read_png_header(std::string_view png) {
    // 33 bytes are the signature plus a whole IHDR chunk, so the fixed offsets below stay in
    // range: the data starts at 16, after signature, length and type.
    if (!png.starts_with(PNG_SIGNATURE) || png.size() < 33) return std::nullopt;
    if (be32(png, 8) != 13 || png.substr(12, 4) != "IHDR") return std::nullopt;
    PngHeader h;
    h.width = be32(png, 16);
    h.height = be32(png, 20);
    h.bit_depth = static_cast<unsigned char>(png[24]);
    h.color_type = static_cast<unsigned char>(png[25]);
    return h;
}

}  // namespace velmora::image
