/*
 * Works out where the hub cache and the preprocessor weights lie, and whether a repository is
 * present. The hub paths build on each other, from cache folder to repository folder to its
 * snapshots, while the preprocessor folder hangs off the engine root.
 */
#include "model_paths/hub_cache.hpp"

#include "core/is_file.hpp"
#include "model_paths/folders.hpp"
#include "platform/paths.hpp"

#include <cstdlib>
#include <string>

namespace velmora::model_paths {

namespace {

// The variable's value as it stands; nullopt when unset or empty.
std::optional<std::string> env_set(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The config is required and any one weight name completes it, so a snapshot holding only
// "config.json" does not count.
bool complete_snapshot(const std::filesystem::path& dir) {
    if (!is_file(dir / "config.json")) return false;
    for (const char* weights : {"model.safetensors", "pytorch_model.bin", "model.safetensors.index.json"})
        if (is_file(dir / weights)) return true;
    return false;
}

}  // namespace

std::filesystem::path hf_hub_dir() {
    if (auto cache = env_set("HF_HUB_CACHE")) return std::filesystem::path(*cache);
    const auto home = env_set("HF_HOME");
    const auto base = home ? std::filesystem::path(*home) : platform::home_dir() / ".cache" / "huggingface";
    return base / "hub";
}

std::filesystem::path hf_repo_dir(std::string_view repo_id) {
    // "Intel/dpt-hybrid-midas" becomes "models--Intel--dpt-hybrid-midas", a single folder level.
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return hf_hub_dir() / name;
}

bool hf_repo_installed(std::string_view repo_id) {
    const auto snapshots = hf_repo_dir(repo_id) / "snapshots";
    std::error_code ec;
    // With the error code a repository that was never fetched gives a plain false; the iterator
    // below takes none and would throw on the absent folder.
    if (!std::filesystem::is_directory(snapshots, ec)) return false;
    for (const auto& entry : std::filesystem::directory_iterator(snapshots)) {
        if (entry.is_directory(ec) && complete_snapshot(entry.path())) return true;
    }
    return false;
}

std::optional<std::filesystem::path> preprocessors_dir(const JsonObject* folders) {
    auto root = engine_root(folders);
    if (!root) return std::nullopt;
    return *root / "custom_nodes" / "comfyui_controlnet_aux" / "ckpts";
}

}  // namespace velmora::model_paths
