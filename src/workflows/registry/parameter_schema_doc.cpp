// The API description's schema of a workflow's parameter schema: what
// analysis derives from the graph, and what the registry adds to a built-in
// preset's (its model-file choosers, empty latent, control kit and card).
#include "workflows/registry/workflow.hpp"

#include "controls/kit_public.hpp"
#include "net/route_doc.hpp"
#include "workflows/analyze/analyze.hpp"

namespace velmora::workflows {

namespace {

using namespace net::schema;

// prefixItems types each position but leaves the length open, so minItems and maxItems are both
// needed to fix it at two. With a string and an integer, ["4", 0] is valid, while ["4"] and ["4",
// 0, 1] are not.
Json pair_of(Json first, Json second) {
    return JsonObject{{"type", "array"},
                      {"prefixItems", JsonArray{std::move(first), std::move(second)}},
                      {"minItems", 2},
                      {"maxItems", 2}};
}

// For marks that are either absent or true: a stored false does not validate. The fields using it
// are therefore flagged as not always present.
Json only_true() {
    return JsonObject{{"type", "boolean"}, {"const", true}};
}

// The rows flagged false depend on the control's type or on what the engine's catalogue says, so a
// reader must test for them first. The registry's has_prompt_param searches these records for the
// key "prompt", so that spelling is shared between the two places.
Json parameter_schema() {
    // One schema serves min, max and step; a limit may be present and still be null, which is
    // different from the field being absent.
    const Json bound = nullable(number());
    return object(
        {{"key", str(), true,
          "what a generate request's values are keyed by: \"prompt\", \"negative\", \"seed\", \"steps\", "
          "\"cfg\", \"denoise\", \"sampler\", \"scheduler\", \"width\", \"height\", \"batch\", "
          "\"model\", \"model:<node>\", \"w:<node>.<input>\", \"fix:<node>.<input>\", and for a built-in "
          "preset \"te\" and \"vae\""},
         {"label", str(), true},
         {"group", one_of({"prompt", "sampling", "size", "model", "workflow"}), true},
         {"value", any(), true, "the literal value now in the graph; null when the input is absent"},
         {"targets", array(pair_of(str(), str())), true,
          "[node id, input name] of each graph input that receives the value"},
         {"type", one_of({"select", "seed", "int", "float", "bool", "text"}), true},
         {"options", array(JsonObject{{"type", JsonArray{"string", "number", "boolean", "null"}}}), false,
          "with type select: the values to choose from"},
         {"min", bound, false, "with type seed, int or float from the engine's catalogue"},
         {"max", bound, false, "with type seed, int or float from the engine's catalogue"},
         {"step", bound, false, "with type seed, int or float from the engine's catalogue"},
         {"multiline", boolean(), false, "with type text from the engine's catalogue: a multi-line input"},
         {"missing", only_true(), false, "a target names a model file the engine does not list"}});
}

// The node id links the two upload parts: node "12" has the picture in "image:12" and, when `mask`
// is true, its mask in "mask:12". `latent` is a list because one picture can feed several
// encoders.
Json image_slot_schema() {
    return object(
        {{"key", str(), true, "\"image:\" + node id: the form part that carries the picture"},
         {"node", str(), true, "the image-loading node"},
         {"label", str(), true, "the node's title"},
         {"mask", boolean(), true, "the graph uses a mask from this slot: send it as \"mask:\" + node"},
         {"latent", array(str()), true, "the encoder nodes that make the starting latent from the picture"}});
}

// `nodes` is a list because one toggle can switch several nodes together. How the links are
// rejoined once they are off is not told here but in the document's "passthrough" map, by node id.
Json toggle_schema() {
    return object({{"key", str(), true, "\"group:...\" or \"node:...\""},
                   {"label", str(), true},
                   {"nodes", array(str()), true, "the nodes the step switches"},
                   {"default", boolean(), true, "on unless the person chooses otherwise"},
                   {"via", one_of({"group", "switch", "optional", "bypassed"}), true}});
}

// `name` and `strength` accept any value because they repeat the stored input unchanged; in a
// graph, an input can hold a link to another node in place of a literal.
Json loras_schema() {
    const Json loader = object({{"node", str(), true},
                                {"name", any(), true, "the lora_name input as stored"},
                                {"strength", any(), true, "the strength_model input as stored"},
                                {"has_clip", boolean(), true},
                                {"enabled", boolean(), true},
                                {"missing", boolean(), true}});
    // The anchor's second item is an integer output slot, as in ["4", 0], unlike the string input
    // name in a parameter's targets. It may be null, so a client has to check before chaining a
    // loader.
    return object({{"existing", array(loader), true, "the graph's LoRA loaders"},
                   {"anchor", nullable(pair_of(str(), integer())), true,
                    "[node id, output slot] of the model link new LoRA loaders are chained into"}});
}

// One record for each input whose file is not there. When `optional` is absent the file is needed,
// since only_true rules out an explicit false.
Json missing_model_schema() {
    return object({{"node", str(), true},
                   {"title", str(), true},
                   {"input", str(), true},
                   {"value", str(), true, "the file name as stored"},
                   {"optional", only_true(), false, "the workflow runs without it"}});
}

// The two `loader` values matter beyond display: preset_state compares a preset's loader with
// "checkpoint" and treats the other as a model with separate text encoder and VAE files.
Json preset_card_schema() {
    return object({{"id", str(), true},
                   {"name", str(), true},
                   {"family", str(), true},
                   {"base", integer(), true, "the side in pixels the model was trained at"},
                   {"focus", boolean(), true},
                   {"description", str(), true},
                   {"loader", one_of({"checkpoint", "unet"}), true},
                   {"required_te", array(str()), true},
                   {"required_vae", array(str()), true},
                   {"supports_edit", boolean(), true}});
}

}  // namespace

// One schema covers analysed workflows and built-in presets alike; the last three rows are flagged
// false because only presets carry them. For "control", absent and null differ: absent means no
// preset, null a preset whose family has no kit.
Json parameter_schema_doc() {
    // In "passthrough" both levels are keyed by text, as JSON object keys must be, so slot numbers
    // appear as strings: {"7": {"0": "model"}} serves output 0 of node 7 from its input "model".
    return object({{"toggles", array(toggle_schema()), true, "the switchable steps"},
                   {"passthrough", map_of(map_of(str())), true,
                    "node id to its wiring when switched off: output slot to the input that serves it"},
                   {"kind", one_of(analyze::KINDS), true},
                   {"params", array(parameter_schema()), true, "the form's controls, in order"},
                   {"images", array(image_slot_schema()), true, "the image slots, in graph order"},
                   {"loras", loras_schema(), true},
                   {"outputs", array(str()), true, "the image output nodes"},
                   {"missing_models", array(missing_model_schema()), true},
                   {"warnings", array(str()), true},
                   {"empty_latent", str(), false, "a built-in preset's empty-latent node class"},
                   {"control", nullable(controls::kit_record_schema()), false,
                    "a built-in preset's control kit; null when its family has none"},
                   {"preset", preset_card_schema(), false, "a built-in preset's card"}});
}

}  // namespace velmora::workflows
