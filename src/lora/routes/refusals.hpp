// The refusals of the LoRA dataset routes and the MCP endpoint.
#pragma once

#include "net/refusal.hpp"

namespace velmora::lora {

inline constexpr net::Refusal MCP_ONLY_THIS_PC{403, "MCP is only open on this PC"};
inline constexpr net::Refusal NOT_IMPLEMENTED{501, "Not implemented yet"};

}  // namespace velmora::lora
