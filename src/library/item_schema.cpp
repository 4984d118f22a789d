#include "library/item_schema.hpp"

#include "net/route_doc.hpp"

namespace velmora::library {

namespace {

using namespace net::schema;

// What a run used: a parameter key to its value, and the records the
// generate route and the graph rewrites add. An upload keeps what its
// picture's own metadata says.
Json params_schema() {
    const Json unit = object({{"type", nullable(str()), true},
                              {"strength", nullable(number()), true},
                              {"start", nullable(number()), true},
                              {"end", nullable(number()), true}});
    JsonObject s =
        object(
            {{"masked", boolean(), false, "the run painted inside a mask"},
             {"loras", array(object({{"name", str(), true}, {"strength", number(), true}})), false,
              "the extra LoRAs the run chained in"},
             {"controls", array(unit), false, "the enabled control units"},
             {"control_warnings", array(str()), false, "control units that did not run as asked"},
             {"negative_embeddings", str(), false, "the negative embedding words added, joined with \", \""},
             {"positive_embeddings", str(), false, "the positive embedding words added, joined with \", \""},
             {"executed_steps", integer(), false, "the sampling steps the rewritten sampler ran"}})
            .as_object();
    s["additionalProperties"] = described(any(), "a parameter key of the workflow's form and its value");
    return described(s, "the values the picture was made with");
}

// An engine graph: node id to node. An input's value is a literal of any
// JSON type, or a link [source node id, output slot].
Json api_prompt_schema() {
    const Json node =
        object({{"class_type", str(), true, "the engine node class"},
                {"inputs", map_of(described(any(), "a literal, or a link [node id, output slot]")), false},
                {"_meta", object({{"title", str(), false}}), false}});
    return described(map_of(node), "the engine graph the picture was made with; only when one is stored");
}

}  // namespace

Json item_schema(bool full) {
    Json id = str();
    id.as_object()["pattern"] = "^[0-9a-f]{12}$";
    Json s = object({{"id", std::move(id), true, "12 lowercase hexadecimal digits"},
                     {"created", number(), true, "seconds since the epoch"},
                     {"kind", one_of({"generation", "upload"}), true},
                     {"width", integer(), true},
                     {"height", integer(), true},
                     {"workflow_id", nullable(str()), true},
                     {"workflow", nullable(str()), true},
                     {"prompt", nullable(str()), true},
                     {"seed", nullable(integer()), true},
                     {"job_id", nullable(str()), true},
                     {"favorite", boolean(), true},
                     {"params", params_schema(), true}});
    if (full) s.as_object()["properties"].as_object()["api_prompt"] = api_prompt_schema();
    return s;
}

}  // namespace velmora::library
