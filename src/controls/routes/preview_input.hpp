// The preview request's picture: both of its limits (the request body and
// the decoded picture), its composition and its cache lookup.
#pragma once

#include "controls/preprocessors.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::controls {

// Largest preview request body; the server answers 413 before reading more.
inline constexpr std::size_t MAX_PREVIEW_BODY = 64u << 20;
// Largest width and height of a preview picture, in pixels.
inline constexpr int MAX_PREVIEW_SIDE = 8192;

// The picture as the engine's image loader reads it (image::_compose_input),
// decoded once. Refuses PICTURE_UNREADABLE for bytes that are no picture and
// PICTURE_TOO_LARGE for a picture wider or taller than MAX_PREVIEW_SIDE.
// Blocking: run it on the worker pool.
std::string composed_preview_picture(std::string bytes);

struct PreviewPicture {
    std::string composed;               // PNG, as composed_preview_picture makes it
    std::string image_hash;             // the cache key's picture part
    std::string cache_key;              // for the picture and the preprocessor
    std::optional<std::string> cached;  // the stored preview of that key, if any
};

// composed_preview_picture, then the cache key for `pre` and the lookup in
// the cache under `data_dir` (_read_cached_preview). Blocking.
PreviewPicture prepare_preview(std::string bytes, const Preprocessor& pre,
                               const std::filesystem::path& data_dir);

}  // namespace velmora::controls
