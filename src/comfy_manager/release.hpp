// What the engine manager installs: the pinned engine release, where its
// archives and the starter models come from, and the system's own engine-side
// component version. The addresses and pins are build settings (CMake cache
// variables); tests hand the manager loopback ones.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace velmora::comfy_manager {

inline constexpr std::string_view COMFY_TAG = "v0.45.0";
inline constexpr std::string_view COMFY_COMMIT = "1e719279f56558b2c6d5d2f2aa590b197559f1f6";
inline constexpr int NODES_VERSION = 1;

struct NodePack {
    std::string_view name;
};
inline constexpr NodePack REQUIRED_NODE_PACKS[] = {{"ComfyUI-GGUF"}, {"comfyui_controlnet_aux"}};

struct EngineAsset {
    std::string url;
    std::string sha256;  // 64 lower-case hex digits; empty: no pin, never installed
};

// Where downloads come from.
struct EngineSources {
    // The release-download base for tagged releases, ending in "/".
    std::string release_base;
    // Variant -> pinned SHA-256 of its archive.
    std::map<std::string, std::string, std::less<>> release_sha256;
    // The model hub, without a trailing "/".
    std::string hub_base;
    // Owners of the individual accounts' repositories of the starter models.
    std::string style_lora_owner;
    std::string embeddings_owner;
    // Optional pins of the pickled embeddings, by file name (empty: none).
    std::map<std::string, std::string, std::less<>> starter_sha256;
};

// The build's settings.
const EngineSources& default_sources();

// COMFY_ASSETS: the archive of each build variant ("nvidia", "nvidia_cu126",
// "amd", "intel"); a variant not in the map gets the "nvidia" entry.
std::map<std::string, EngineAsset, std::less<>> comfy_assets(const EngineSources& sources);
EngineAsset comfy_asset(const EngineSources& sources, std::string_view variant);

}  // namespace velmora::comfy_manager
