// The system's own engine nodes, as the engine lists them once they are
// installed: the entries node_catalogue.py wrote from the node files,
// embedded at build time.
#include "support/engine_standin/engine_standin.hpp"

#include <string_view>

namespace velmora::standin {

extern const std::string_view VELMORA_NODES_JSON;

JsonObject velmora_node_catalogue(const JsonObject& models) {
    JsonObject out = parse(VELMORA_NODES_JSON).as_object();
    const Json* loras = models.if_contains("loras");
    out.at("VelmoraKrea2Control").at("input").at("required").at("lora_name").at(0) = loras ? *loras : JsonArray{};
    return out;
}

}  // namespace velmora::standin
