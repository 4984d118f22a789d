// The engine-side components the manager puts into the engine's custom-nodes
// folder before every start: the access guard, the system's own engine nodes
// and the two node packs with their requirements.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::comfy_manager {

// The guard package's text (comfy_nodes/velmora_guard/__init__.py, embedded
// at build time).
extern const std::string_view _VELMORA_GUARD_NODE;

// The kept requirement lines of a pack's requirements file: no blanks, no
// comments, no torch, torchvision or torchaudio, and none of the options
// that send pip to another index or download location (each of those is
// logged). Invalid UTF-8 is replaced.
std::vector<std::string> filtered_requirement_lines(std::string_view text);

// Writes the kept lines of `req_path` to a new temporary file
// (velmora_req_XXXXXX.txt in the system temporary folder) and returns its
// path; none, and no file, when no line is kept. Blocking.
std::optional<std::filesystem::path> _filter_torch_requirements(const std::filesystem::path& req_path);

// The package head that re-exports an engine node module `k`.
std::string node_init_content(std::string_view k);

}  // namespace velmora::comfy_manager
