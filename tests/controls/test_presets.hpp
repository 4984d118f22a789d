// Catalog presets and graphs the control tests build on.
#pragma once

#include "catalog/graph.hpp"
#include "catalog/presets.hpp"

#include <string_view>

namespace velmora::controls::test {

// The id must be one the catalog holds, since the iterator from find is dereferenced without a
// comparison with end.
inline const catalog::Preset& preset(std::string_view id) {
    return *catalog::PRESET_BY_ID().find(id)->second;
}

inline JsonObject graph(std::string_view id) {
    return catalog::build_graph(preset(id), "model.safetensors", "te.safetensors", "vae.safetensors");
}

inline const JsonObject& node(const JsonObject& p, std::string_view id) {
    return p.at(id).as_object();
}

// The result refers into p, so p must outlive it; a key that is missing throws from at.
inline const Json& input(const JsonObject& p, std::string_view id, std::string_view key) {
    return node(p, id).at("inputs").as_object().at(key);
}

}  // namespace velmora::controls::test
