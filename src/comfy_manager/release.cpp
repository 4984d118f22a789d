/*
 * Gathers the build's download settings into one EngineSources record and turns such a record into
 * archive addresses with their SHA-256 pins. default_sources fills the record on its first call
 * and hands out the same one afterwards; comfy_assets expands a record into one entry per variant,
 * and comfy_asset picks one of them. The last two read nothing but the record they are given and
 * COMFY_TAG, so a caller can pass other addresses.
 */
#include "comfy_manager/release.hpp"

#include "config/hub_url.hpp"

namespace velmora::comfy_manager {

const EngineSources& default_sources() {
    static const EngineSources sources = [] {
        EngineSources s;
        s.release_base = VELMORA_COMFY_RELEASE_BASE;
        s.release_sha256 = {{"nvidia", VELMORA_COMFY_SHA256_NVIDIA},
                            {"nvidia_cu126", VELMORA_COMFY_SHA256_NVIDIA_CU126},
                            {"amd", VELMORA_COMFY_SHA256_AMD},
                            {"intel", VELMORA_COMFY_SHA256_INTEL}};
        s.hub_base = config::hf_base_url();
        s.style_lora_owner = VELMORA_STARTER_STYLE_LORA_OWNER;
        s.embeddings_owner = VELMORA_STARTER_EMBEDDINGS_OWNER;
        s.starter_sha256 = {{"epiCRealism.pt", VELMORA_STARTER_SHA256_EPICREALISM},
                            {"style-paintmagic.pt", VELMORA_STARTER_SHA256_PAINTMAGIC}};
        return s;
    }();
    return sources;
}

std::map<std::string, EngineAsset, std::less<>> comfy_assets(const EngineSources& sources) {
    std::map<std::string, EngineAsset, std::less<>> out;
    for (const char* variant : {"nvidia", "nvidia_cu126", "amd", "intel"}) {
        // A variant without a pin still gets its entry, with an empty sha256.
        const auto pin = sources.release_sha256.find(variant);
        out[variant] = {sources.release_base + std::string(COMFY_TAG) + "/ComfyUI_windows_portable_" + variant +
                            ".7z",
                        pin != sources.release_sha256.end() ? pin->second : ""};
    }
    return out;
}

EngineAsset comfy_asset(const EngineSources& sources, std::string_view variant) {
    const auto assets = comfy_assets(sources);
    const auto it = assets.find(variant);
    // comfy_assets puts "nvidia" into each map it builds, so at() finds it.
    return it != assets.end() ? it->second : assets.at("nvidia");
}

}  // namespace velmora::comfy_manager
