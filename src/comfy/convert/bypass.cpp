// Bypass wiring: a bypassed node serves each output from the first linked
// input of the same type (else the linked input at the output's own index),
// as the graph editor does.
#include "comfy/convert/converter.hpp"
#include "comfy/convert/fields.hpp"
#include "core/py.hpp"

namespace velmora::convert::detail {
namespace {

const Json& type_of(const Json& slot) {
    const JsonObject* obj = slot.if_object();
    return obj ? member(*obj, "type") : null_json();
}

// Indices of the linked inputs of type `type`; when there are none, the
// input at `index` when it is linked.
std::vector<std::size_t> serving_inputs(const JsonArray& inputs, const Json& type, std::int64_t index) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (is_linked(inputs[i]) && py_equal(type_of(inputs[i]), type)) found.push_back(i);
    }
    if (found.empty() && index >= 0 && static_cast<std::size_t>(index) < inputs.size() &&
        is_linked(inputs[static_cast<std::size_t>(index)])) {
        found.push_back(static_cast<std::size_t>(index));
    }
    return found;
}

}  // namespace

bool Converter::_toggleable(const JsonObject& node) const {
    const JsonObject* info = catalogue_entry(member(node, "type"));
    if (!info || truthy(member(*info, "output_node"))) return false;
    return has_linked_output(node);
}

Resolution Converter::_passthrough(const Graph& g, const JsonObject& node, std::int64_t slot, int depth) {
    const JsonArray& outputs = array_member(node, "outputs");
    const Json& type =
        slot >= 0 && static_cast<std::size_t>(slot) < outputs.size() ? type_of(outputs[slot]) : null_json();
    // Unlike the wiring map, a candidate that leads nowhere gives way to the next.
    for (std::size_t i : serving_inputs(array_member(node, "inputs"), type, slot)) {
        if (Resolution r = resolve_input(g, node, static_cast<std::int64_t>(i), depth)) return r;
    }
    return {};
}

JsonObject Converter::_through(const JsonObject& node) {
    JsonObject map;
    const JsonArray& inputs = array_member(node, "inputs");
    const JsonArray& outputs = array_member(node, "outputs");
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto found = serving_inputs(inputs, type_of(outputs[k]), static_cast<std::int64_t>(k));
        if (found.empty()) continue;
        if (const JsonString* name = api_name(inputs[found.front()])) map[std::to_string(k)] = *name;
    }
    return map;
}

}  // namespace velmora::convert::detail
