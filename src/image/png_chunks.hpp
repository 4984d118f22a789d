// A small PNG chunk module: walks a PNG's chunks, reads its text chunks
// (tEXt, zTXt, iTXt), builds text chunks and rebuilds a PNG from the chunks
// that carry its pixels, with new text chunks placed right after IHDR.
// It works on the bytes only and never decodes pixels, so a rebuilt PNG keeps
// its image data and colour mode exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::image {

inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// Bytes that cannot be rebuilt as a PNG; the text is the user-facing reason.
class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PngChunk {
    std::string_view type;  // four ASCII letters
    std::string_view data;
    std::string_view raw;  // length, type, data and CRC as they stand in the file
    bool crc_ok = false;
};

// Set in the first letter of a chunk's type (a lower-case letter) when the
// chunk is ancillary; a chunk without it is critical: a reader that does not
// know it cannot show the picture.
inline constexpr unsigned char PNG_ANCILLARY_BIT = 0x20;

inline bool is_critical(const PngChunk& c) {
    return (static_cast<unsigned char>(c.type[0]) & PNG_ANCILLARY_BIT) == 0;
}

struct PngChunks {
    std::vector<PngChunk> chunks;  // up to and including IEND
    bool complete = false;         // false: the bytes end inside a chunk or before IEND
};

// The chunks of `png` in file order, stopping after IEND or at the first
// chunk that does not fit in the bytes; nullopt without the PNG signature.
std::optional<PngChunks> walk_png_chunks(std::string_view png);

struct PngText {
    std::string keyword;  // Latin-1 keyword as UTF-8
    std::string text;     // UTF-8
};

// Most bytes one compressed text chunk may inflate to, and all of them
// together; a chunk past either bound is left out.
inline constexpr std::size_t MAX_TEXT_CHUNK = 8u << 20;
inline constexpr std::size_t MAX_TEXT_TOTAL = 64u << 20;

// The text chunks of `png` in file order. Never fails: chunks with a bad
// CRC, a bad layout, an unknown compression, text that does not inflate or
// iTXt text that is not UTF-8 are left out; bytes that are not a PNG give none.
std::vector<PngText> read_png_texts(std::string_view png);
// The same from chunks walk_png_chunks found.
std::vector<PngText> read_png_texts(const PngChunks& walk);

// One complete text chunk: tEXt with the text in Latin-1 when every code
// point of `text` lies in Latin-1, otherwise an uncompressed iTXt with an
// empty language tag and translated keyword and the text in UTF-8.
// `keyword` must be 1 to 79 printable Latin-1 characters (ASCII here).
std::string text_chunk(std::string_view keyword, std::string_view text);

// A complete chunk of `type` around `data`, with its CRC.
std::string make_chunk(std::string_view type, std::string_view data);
// The same chunk written at the end of `out`.
void append_chunk(std::string& out, std::string_view type, std::string_view data);

// Rebuilds `png` from IHDR, PLTE, tRNS, IDAT and IEND only, in their order,
// with `inserted` (complete chunks) right after IHDR. Every other chunk is
// dropped: text, colour profile and gamma, resolution, EXIF, time and the
// animation chunks of APNG (the default image stays). tRNS is kept because
// it is the transparency of palette, grey and RGB pictures. Throws PngError
// when `png` is not a complete PNG that starts with its one IHDR, or holds
// an unknown critical chunk.
std::string filter_png(std::string_view png, const std::vector<std::string>& inserted);

// The colour types of IHDR.
inline constexpr int PNG_GREY = 0;
inline constexpr int PNG_RGB = 2;
inline constexpr int PNG_PALETTE = 3;
inline constexpr int PNG_GREY_ALPHA = 4;
inline constexpr int PNG_RGBA = 6;

// The IHDR fields a caller needs without decoding.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;  // one of the colour types above
};
std::optional<PngHeader> read_png_header(std::string_view png);

}  // namespace velmora::image
