// The model files the engine's loader nodes offer, the node catalogue's
// shape as the registry reads it, and the catalog-file match.
#include "workflows/registry/catalogue_view.hpp"
#include "workflows/registry/registry.hpp"

#include "catalog/families.hpp"
#include "comfy/client/client.hpp"
#include "comfy/convert/catalogue.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <set>

namespace velmora::workflows {

namespace {

// Null and non-object values both come back as one shared static empty object, so lookups can be
// chained without checks and the returned reference outlives the call.
const JsonObject& object_or_empty(const Json* j) {
    static const JsonObject empty;
    const JsonObject* o = j ? j->if_object() : nullptr;
    return o ? *o : empty;
}

// The choices of the required input `inp` of node class `node`, as texts.
catalog::NameSet opts(const JsonObject& info, std::string_view node, std::string_view inp) {
    // Each step of info[node].input.required falls back to the empty object, so a node class the
    // engine does not have, such as a GGUF loader, yields no names instead of an error.
    const JsonObject& required = object_or_empty(
        object_or_empty(object_or_empty(info.if_contains(node)).if_contains("input")).if_contains("required"));
    const Json* spec = required.if_contains(inp);
    const JsonArray* list = spec ? spec->if_array() : nullptr;
    if (!list || list->empty()) return {};
    static const JsonObject no_options;
    // The input's spec is an array: the choices or type come first, an options object may follow.
    // With one element, or a second that is no object, the static empty options stand in.
    const JsonObject* options = list->size() > 1 ? (*list)[1].if_object() : nullptr;
    const JsonArray* choices = convert::combo_options((*list)[0], options ? *options : no_options);
    catalog::NameSet out;
    if (choices)
        for (const Json& c : *choices) out.insert(c.is_string() ? std::string(c.as_string()) : py_str(c));
    return out;
}

void add_all(catalog::NameSet& to, const catalog::NameSet& from) {
    to.insert(from.begin(), from.end());
}

}  // namespace

const JsonObject& catalogue_of(const Json& info) {
    return object_or_empty(&info);
}

// Nodes that are not objects or have no class_type are passed over. The set drops repeats and
// orders the result: unknown classes B, A, B give ["A", "B"].
JsonArray missing_types(const JsonObject& prompt, const JsonObject& info) {
    std::set<std::string> missing;
    for (const auto& [id, node] : prompt) {
        const JsonObject* n = node.if_object();
        const Json* cls = n ? n->if_contains("class_type") : nullptr;
        if (!cls) continue;
        const std::string name = cls->is_string() ? std::string(cls->as_string()) : py_str(*cls);
        if (!info.contains(name)) missing.insert(name);
    }
    JsonArray out;
    for (const auto& m : missing) out.emplace_back(m);
    return out;
}

// The references into `out` are used after further keys are inserted, so Installed must be a
// container whose insertions leave existing values in place. `info_ptr` keeps the catalogue alive
// while `info` refers to it.
asio::awaitable<Installed> WorkflowRegistry::_installed() {
    const auto info_ptr = co_await comfy.object_info();
    const JsonObject& info = catalogue_of(*info_ptr);
    Installed out;
    out["controlnet"] = opts(info, "ControlNetLoader", "control_net_name");
    out["model_patches"] = opts(info, "ModelPatchLoader", "name");
    out["loras"] = opts(info, "LoraLoaderModelOnly", "lora_name");
    auto& te = out["text_encoders"] = opts(info, "CLIPLoader", "clip_name");
    add_all(te, opts(info, "CLIPLoaderGGUF", "clip_name"));
    out["vae"] = opts(info, "VAELoader", "vae_name");
    const auto& ckpt = out["checkpoints"] = opts(info, "CheckpointLoaderSimple", "ckpt_name");
    auto& unets = out["unets"] = opts(info, "UNETLoader", "unet_name");
    add_all(unets, opts(info, "UnetLoaderGGUF", "unet_name"));
    // Copied only after the GGUF names were merged into `unets`, so "main" holds those as well as
    // the checkpoints.
    auto& main = out["main"] = unets;
    add_all(main, ckpt);
    co_return out;
}

// The order of `files` decides, not that of `installed`: with the first and third file present,
// the first wins. The result is the installed name as the engine lists it, which is what a loader
// node accepts.
std::optional<std::string> WorkflowRegistry::_pick(const catalog::Seq<catalog::File>& files,
                                                   const catalog::NameSet& installed) {
    // Names sharing a base-name key: the first in code-point order stands for them.
    std::map<std::string, std::string, std::less<>> by_key;
    for (const std::string& name : installed) by_key.emplace(catalog::base_name(name), name);
    for (const catalog::File& f : files)
        if (auto it = by_key.find(py_lower(f.name)); it != by_key.end()) return it->second;
    return std::nullopt;
}

}  // namespace velmora::workflows
