// The refusals of routes that need the engine while the client is not
// connected to it. Two groups of routes word it differently; each keeps
// its own words.
#pragma once

#include "net/refusal.hpp"

namespace velmora::comfy {

// Workflows, generation, fast mode and model uploads.
VELMORA_REFUSAL(ENGINE_OFFLINE, 503, "Движок генерации недоступен");
// Control previews and the prompt assistant.
VELMORA_REFUSAL(ENGINE_NOT_CONNECTED, 503, "Движок генерации не подключён");
// A failure the engine reported, or an engine that could not be reached,
// escaping a route (the application's engine-error handler answers it).
VELMORA_REFUSAL(ENGINE_ERROR, 502, "<the engine's error message>");

}  // namespace velmora::comfy
