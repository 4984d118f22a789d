// Finding the literal inputs that hold the prompt texts feeding a sampler:
// along conditioning links to the nearest node that carries text, then from
// each text input to the one literal string a person edits.
#pragma once

#include "workflows/analyze/graph_view.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::analyze::detail {

// The input names that carry prompt text on a conditioning node, in order.
inline constexpr std::array<std::string_view, 4> TEXT_INPUTS{"text", "text_g", "text_l", "prompt"};

// The text targets of the first conditioning node upstream of input
// `input_name` of `nid` that yields any. With `stop_at_zero` (the negative
// side) a ConditioningZeroOut ends the walk with nothing, and a node's
// `negative_prompt` input is traced in place of its text inputs.
std::vector<Target> _trace_text(const GraphView& g, std::string_view nid, std::string_view input_name,
                                bool stop_at_zero);

// The literal string behind input `name` of `nid`: the input itself when it
// holds a text, else the best-scored literal STRING input upstream along
// STRING links (primitive first, then outside subgraphs, multiline, longer).
std::optional<Target> _trace_string(const GraphView& g, std::string_view nid, std::string_view name);

}  // namespace velmora::analyze::detail
