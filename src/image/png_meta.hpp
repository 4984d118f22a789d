// The system's PNG metadata: the "Software" chunk every stored PNG carries
// and the "velmora" chunk with what reproduces a picture (workflow, prompt,
// seed and resolved values), built, written and read back.
#pragma once

#include "core/json.hpp"
#include "image/image_decode.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::image {

inline constexpr std::string_view SOFTWARE_NAME = "Velmora Studio";

// Top-level `params` keys never written into the chunk: graphs, prompts and
// warnings that only bloat the file or leak the engine's graph.
inline constexpr std::array<std::string_view, 6> _FORBIDDEN_META_KEYS = {
    "control_warnings", "comfy_workflow", "comfy_prompt", "workflow_graph", "api_prompt", "nodes"};

// The payload: version, software, width, height, then workflow_id, workflow,
// prompt and seed when the metadata holds them (not null), then the
// metadata's params less the forbidden keys and null values, when any remain.
JsonObject build_velmora_png_meta(const JsonObject& meta, std::int64_t width, std::int64_t height);

// The PNG bytes save_velmora_png writes: the picture's pixels unchanged in
// their colour mode (a PNG source is rewritten chunk by chunk, never
// re-encoded; its tRNS transparency is kept), with only the "Software" chunk
// and, when `include_meta` and `meta` is not empty, the "velmora" chunk.
// A value JSON cannot represent throws JsonError; an unwritable colour mode
// throws ImageError. `img` is never changed.
std::string velmora_png_bytes(const Image& img, const JsonObject& meta, bool include_meta = true);

// Writes velmora_png_bytes(...) to `dest` (replacing it in one step).
void save_velmora_png(const Image& img, const std::filesystem::path& dest, const JsonObject& meta = {},
                      bool include_meta = true);

// The payload of the picture's "velmora" chunk: none when there is no such
// chunk, it is empty, not JSON, not an object, or its `software` is not
// exactly "Velmora Studio". Never fails.
std::optional<JsonObject> read_velmora_png_meta(const Image& img);

}  // namespace velmora::image
