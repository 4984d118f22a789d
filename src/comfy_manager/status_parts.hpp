// The members of the engine status record that follow only from the detected
// GPU, the profile key and the argument text. Building them runs the profile
// rules three times and writes a dozen labels; a status poll asks for the same
// ones again and again, so the last set built is kept per thread and reused
// while its inputs are the same.
#pragma once

#include "comfy_manager/gpu_detect.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>

namespace velmora::comfy_manager {

struct StatusParts {
    Json gpu;  // null before detection
    Json gpu_profile;
    Json profile_label;
    Json profile_summary;
    Json profiles;
    Json extra_args;  // the effective arguments, one string each
    Json auto_args;
    Json effective_args;
};

// The parts for `gpu` (the CPU entry's profile rules while unknown), the
// profile key and the user's argument text. The reference stays valid until
// the next call on the same thread.
const StatusParts& status_parts(const std::optional<GpuInfo>& gpu, const std::string& profile,
                                const std::string& extra_args);

}  // namespace velmora::comfy_manager
