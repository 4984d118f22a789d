// Internal: a minimal PNG writer (8-bit RGB, tEXt chunks, zlib) and the
// stand-in's deterministic pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::standin {

using TextChunks = std::vector<std::pair<std::string, std::string>>;

// `rgb` holds width * height * 3 bytes, row by row. The tEXt chunks follow
// the header, in order.
std::string encode_png(std::uint32_t width, std::uint32_t height, std::string_view rgb,
                       const TextChunks& texts);

// The same seed (and index within a batch) gives the same picture.
std::string render_picture(std::uint32_t width, std::uint32_t height, std::uint64_t seed,
                           const TextChunks& texts);

// Width and height from a PNG header; nullopt for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

}  // namespace velmora::standin
