// Reachability tests over the links of an API prompt, used to tell encoders
// fed by a supplied picture from those fed by anything generated.
#pragma once

#include "workflows/analyze/graph_view.hpp"

#include <string_view>

namespace velmora::analyze::detail {

// Whether `target` is `start` or feeds it through links.
bool _upstream(const JsonObject& prompt, std::string_view start, std::string_view target);

// Whether the node's class name contains "VAEDecode".
bool _is_vae_decode(const GraphView& g, std::string_view nid);

// Whether `target` is a node of the prompt that is `start` or feeds it, while
// no sampler and no VAE decoder lies upstream of `start` (itself included).
bool _upstream_image(const GraphView& g, std::string_view start, std::string_view target);

}  // namespace velmora::analyze::detail
