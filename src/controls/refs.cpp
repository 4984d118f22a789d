/*
 * Finds the links that carry a graph's model, VAE, conditionings and latent, and moves consumers
 * from one link to another. as_link gives the common form in which links are read and compared.
 * live_refs starts from the names graph_refs expects and replaces them with what the nodes of the
 * graph really use; such a link can then be the source or target of _rewire, which edits the graph
 * in place.
 */
#include "controls/refs.hpp"

#include "catalog/families.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::controls {
namespace {

// A two-element list read as (id as text, slot as integer); none otherwise.
std::optional<std::pair<std::string, std::int64_t>> as_link(const Json& v) {
    // Judged by shape alone: whether the node exists is not checked. Reading the id as text makes
    // [4, 0] and ["4", 0] equal.
    const JsonArray* a = v.if_array();
    if (!a || a->size() != 2) return std::nullopt;
    try {
        return std::make_pair(py_str((*a)[0]), py_int((*a)[1]));
    } catch (const std::exception&) {
        return std::nullopt;  // a slot that is no whole number links nowhere
    }
}

// When the input is absent or is no link, the entry already in `refs` stays, which is how
// live_refs keeps its defaults.
void take_input(JsonObject& refs, std::string_view key, const JsonObject* inputs, std::string_view input) {
    if (!inputs) return;
    if (const Json* v = inputs->if_contains(input))
        if (auto l = as_link(*v)) refs[key] = link(l->first, l->second);
}

const JsonObject* node_inputs(const JsonObject& p, std::string_view nid) {
    const Json* n = p.if_contains(nid);
    const JsonObject* o = n ? n->if_object() : nullptr;
    return o ? get_object(*o, "inputs") : nullptr;
}

}  // namespace

Json link(std::string_view nid, std::int64_t slot) {
    return JsonArray{Json(nid), Json(slot)};
}

JsonObject graph_refs(const catalog::Preset& preset) {
    const bool ckpt = preset.loader == "checkpoint";
    Json model = ckpt ? link("ckpt", 0) : link("unet", 0);
    // Patches form a chain numbered from 0 and the last one gives the final model: three patches
    // lead to ["patch2", 0], whichever loader is used.
    if (!preset.patches.empty()) model = link("patch" + std::to_string(preset.patches.size() - 1), 0);
    // This encoder gives both conditionings from one node, positive at slot 0 and negative at slot
    // 1; otherwise "pos" and "neg" are separate nodes.
    const bool qwen = preset.encoder_node == "TextEncodeQwenImage21";
    return JsonObject{{"model", model},
                      {"vae", ckpt ? link("ckpt", 2) : link("vae", 0)},
                      {"pos", qwen ? link("enc", 0) : link("pos", 0)},
                      {"neg", qwen ? link("enc", 1) : link("neg", 0)},
                      {"latent", link("encode", 0)}};
}

JsonObject live_refs(const JsonObject& p, const catalog::Preset& preset) {
    JsonObject refs = graph_refs(preset);
    const Json* guider = p.if_contains("guider");
    // An empty object under "guider" counts as no guider, so the sampler's inputs are read
    // instead.
    const bool has_guider = guider && !(guider->is_object() && guider->as_object().empty());
    const bool has_sampler = p.contains("ksampler");
    if (has_guider || has_sampler) {
        // With both nodes present the guider decides model and conditionings; the latent below
        // still comes from the sampler alone.
        const JsonObject* in = node_inputs(p, has_guider ? "guider" : "ksampler");
        take_input(refs, "model", in, "model");
        take_input(refs, "pos", in, "positive");
        take_input(refs, "neg", in, "negative");
    }
    if (has_sampler) take_input(refs, "latent", node_inputs(p, "ksampler"), "latent_image");
    if (p.contains("decode")) take_input(refs, "vae", node_inputs(p, "decode"), "vae");
    return refs;
}

// A node inserted between `src` and its consumers reads `src` itself, so it must be in `skip`;
// otherwise its own input would be turned to its own output, making a loop. `dst` must be an
// array.
void _rewire(JsonObject& p, const Json& src, const Json& dst, const NodeIds& skip, bool skip_zero) {
    const auto from = as_link(src);
    if (!from) return;
    for (auto& entry : p) {
        if (skip.contains(std::string_view(entry.key()))) continue;
        JsonObject* node = entry.value().if_object();
        if (!node) continue;
        if (skip_zero && get_str(*node, "class_type") == "ConditioningZeroOut") continue;
        Json* inputs = node->if_contains("inputs");
        if (!inputs || !inputs->is_object()) continue;
        for (auto& input : inputs->as_object())
            if (as_link(input.value()) == from) input.value() = JsonArray(dst.as_array());
    }
}

std::optional<std::string> _resolve_file(std::string_view name, const catalog::NameSet& installed) {
    if (installed.contains(name)) return std::string(name);
    const std::string wanted = py_lower(name);
    for (const std::string& entry : installed)
        if (catalog::base_name(entry) == wanted) return entry;
    return std::nullopt;
}

// The result refers into `installed` or to a static empty set, so the map must outlive it.
const catalog::NameSet& installed_of(const catalog::InstalledMap& installed, std::string_view kind) {
    static const catalog::NameSet none;
    const auto it = installed.find(kind);
    return it == installed.end() ? none : it->second;
}

}  // namespace velmora::controls
