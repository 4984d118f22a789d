// The refusals of routes that need the engine while the client is not
// connected to it. Two groups of routes word it differently; each keeps
// its own words.
#pragma once

#include "net/refusal.hpp"

namespace velmora::comfy {

// Workflows, generation, fast mode and model uploads.
inline constexpr net::Refusal ENGINE_OFFLINE{503, "Движок генерации недоступен"};
// Control previews and the prompt assistant.
inline constexpr net::Refusal ENGINE_NOT_CONNECTED{503, "Движок генерации не подключён"};

}  // namespace velmora::comfy
