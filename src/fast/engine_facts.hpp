// Facts fast mode reads from the engine's own answers: the first device's
// video memory, whether the engine frees video memory dynamically, and the
// folders of one model kind.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::fast {

// "vram_total" of the first device of /system_stats; none without one.
std::optional<std::int64_t> first_vram(const Json& system);

// False when the engine's command line holds "--disable-dynamic-vram",
// "--highvram" or "--gpu-only" as a whole argument.
bool dynamic_vram(const Json& system);

// The directories of one /internal/folder_paths entry, in either form the
// engine writes: [[dirs...], [extensions...]] or the older [dirs...].
std::vector<std::string> folder_dirs(const Json& entry);

}  // namespace velmora::fast
