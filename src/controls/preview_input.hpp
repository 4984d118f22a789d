// The preview request's picture and both of its limits: the request body and
// the decoded picture.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::controls {

// Largest preview request body; the server answers 413 before reading more.
inline constexpr std::size_t MAX_PREVIEW_BODY = 64u << 20;
// Largest width and height of a preview picture, in pixels.
inline constexpr int MAX_PREVIEW_SIDE = 8192;

// The picture as the engine's image loader reads it (jobs::_compose_input),
// decoded once. HttpError 422 for bytes that are no picture and for a picture
// wider or taller than MAX_PREVIEW_SIDE. Blocking: run it on the worker pool.
std::string composed_preview_picture(std::string bytes);

}  // namespace velmora::controls
