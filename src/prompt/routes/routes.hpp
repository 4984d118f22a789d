// The prompt assistant's routes: POST /api/prompt/describe, POST
// /api/prompt/assist and POST /api/prompt/assist/stream, in that order.
#pragma once

#include "net/router.hpp"
#include "prompt/prompt.hpp"

namespace velmora::prompt {

// The routes reach the services through the prompt assistant's own record.
using PromptRoutesDeps = PromptDeps;

void register_prompt_routes(net::Router& router, const PromptRoutesDeps& deps);

// The readiness record's refusals, in order: comfy::ENGINE_NOT_CONNECTED,
// MODEL_NOT_DOWNLOADED, NODE_MISSING; for every route that runs the local
// model (the LoRA dataset's captions too). Returns the chosen text encoder.
std::string require_ready(const JsonObject& record);

}  // namespace velmora::prompt
