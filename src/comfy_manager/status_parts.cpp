/*
 * Computes the GPU and argument members of the engine status and keeps the last result for each
 * thread. status_parts compares its three inputs with those in the memo and calls build only when
 * one differs. build takes the labels and the profile's own arguments from build_gpu_config, and
 * the arguments in force from effective_args_of. Being thread_local, the memo needs no lock.
 */
#include "comfy_manager/status_parts.hpp"

#include "comfy_manager/engine_config.hpp"
#include "comfy_manager/gpu_profiles.hpp"

#include <vector>

namespace velmora::comfy_manager {
namespace {

struct Memo {
    std::optional<GpuInfo> gpu;
    std::string profile;
    std::string extra_args;
    std::optional<StatusParts> parts;
};

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

StatusParts build(const std::optional<GpuInfo>& gpu, const std::string& profile, const std::string& extra_args) {
    const GpuInfo& rules_gpu = gpu ? *gpu : _CPU_FALLBACK;
    JsonObject cfg = build_gpu_config(rules_gpu, profile);
    std::vector<std::string> auto_args;
    for (const auto& a : cfg.at("extra_args").as_array()) auto_args.emplace_back(a.as_string());
    const std::vector<std::string> args = effective_args_of(rules_gpu, profile, extra_args);
    JsonArray arg_list;
    for (const auto& a : args) arg_list.emplace_back(a);

    StatusParts p;
    // Null while the GPU is unknown, even though the other members then follow the CPU fallback.
    p.gpu = gpu ? Json(gpu->to_json()) : Json(nullptr);
    p.gpu_profile = std::move(cfg.at("gpu_profile"));
    p.profile_label = std::move(cfg.at("profile_label"));
    p.profile_summary = std::move(cfg.at("profile_summary"));
    p.profiles = gpu_profiles_json();
    p.extra_args = std::move(arg_list);
    p.auto_args = joined(auto_args);
    p.effective_args = joined(args);
    return p;
}

}  // namespace

const StatusParts& status_parts(const std::optional<GpuInfo>& gpu, const std::string& profile,
                                const std::string& extra_args) {
    thread_local Memo memo;
    if (!memo.parts || memo.gpu != gpu || memo.profile != profile || memo.extra_args != extra_args) {
        // Built before the inputs are stored: if build throws, the memo still pairs the old parts
        // with their old inputs.
        memo.parts = build(gpu, profile, extra_args);
        memo.gpu = gpu;
        memo.profile = profile;
        memo.extra_args = extra_args;
    }
    return *memo.parts;
}

}  // namespace velmora::comfy_manager
