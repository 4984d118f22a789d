// Internal: the size of the pictures a prompt's node gives, as the runner
// renders them: from the nearest empty latent, ImageScale or loaded picture
// upstream, with sides linked from GetImageSize read from the picture it
// measures.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace velmora::standin {

using PictureSize = std::pair<std::uint32_t, std::uint32_t>;  // width, height
// The bytes of an uploaded input picture by the name LoadImage is given
// (nullptr for none), held by the stand-in's files.
using InputPicture = std::function<const std::string*(const std::string& name)>;

inline constexpr std::uint32_t DEFAULT_SIZE = 512;
inline constexpr std::uint32_t MAX_SIZE = 2048;

bool is_empty_latent(std::string_view class_type);

// The size node `id` itself sets, if it sets one: an empty latent's or an
// ImageScale's width and height (missing ones DEFAULT_SIZE), a loaded
// picture's own. Sides lie within 1..MAX_SIZE.
std::optional<PictureSize> own_size(const JsonObject& graph, const std::string& id, const InputPicture& input);

}  // namespace velmora::standin
