// Finding the samplers of a graph: which nodes are samplers, the base
// sampler of a chain of passes, and the helper nodes a sampler is built from.
#pragma once

#include "workflows/analyze/graph_view.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::analyze::detail {

// A sampler has a `latent_image` input, `positive` or `guider`, and a LATENT output.
bool _is_sampler(const GraphView& g, std::string_view nid);

// The sampler farthest upstream of `start` along latent and VAE-bridge
// inputs; `start` itself when the walk meets no sampler.
std::string _earliest_latent_sampler(const GraphView& g, std::string_view start);

// `sampler`, then the sources of its guider, sampler, sigmas and noise inputs.
std::vector<std::string> _sampler_cluster(const GraphView& g, std::string_view sampler);

}  // namespace velmora::analyze::detail
