// The image slots of one run: uploaded files, a picture used only for its
// size (its encoder replaced by an empty latent at full denoise), encoding
// at the picture's own size, and the loader's mask as inpainting mask.
#include "workflows/apply/steps.hpp"

#include "core/py.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace velmora::apply::detail {
namespace {

// Resize nodes that exact size looks through between a loader and its encoder.
constexpr std::string_view RESIZE_NODES[] = {
    "ImageScale",
    "ImageScaleBy",
    "ImageScaleToTotalPixels",
    "ImageScaleToMaxDimension",
    "ResizeAndPadImage",
    "ImageResize+",
    "ImageResizeKJ",
    "ImageResizeKJv2",
    "Image Resize (rgthree)",
    "LayerUtility: ImageScaleByAspectRatio V2",
};
// At most this many resize nodes lie between an encoder and its loader.
constexpr int MAX_RESIZE_CHAIN = 15;

bool is_resize(const Json& node) {
    const JsonObject* n = node.if_object();
    const Json& cls = n ? member(*n, "class_type") : Json();
    if (!cls.is_string()) return false;
    const std::string_view c = cls.get_string();
    return std::find(std::begin(RESIZE_NODES), std::end(RESIZE_NODES), c) != std::end(RESIZE_NODES);
}

constexpr std::string_view SIZE_SUFFIX = "_velmora_size";
constexpr std::string_view MASK_SUFFIX = "_velmora_mask";

struct Slot {
    std::string key;
    std::string node;
    bool mask = false;
    const JsonArray* latent = nullptr;
};

std::vector<Slot> read_slots(const JsonObject& schema) {
    std::vector<Slot> slots;
    for (const Json& s : array_or_empty(schema, "images", "The schema's images")) {
        const JsonObject& rec = record(s, "An image slot record");
        const Json& key = member(rec, "key");
        const Json& node = member(rec, "node");
        if (!key.is_string()) throw ApplyError("An image slot record has no key");
        if (!node.is_string()) throw ApplyError("Image slot " + repr(key) + " has no node");
        slots.push_back({std::string(key.get_string()), std::string(node.get_string()),
                         truthy(member(rec, "mask")),
                         &array_or_empty(rec, "latent", "The latent list of an image slot")});
    }
    return slots;
}

// The caller's choice for a slot, or `def` when it gives none.
const Json& choice(const JsonObject* choices, std::string_view key, const Json& def) {
    if (!choices) return def;
    const auto it = choices->find(key);
    return it == choices->end() ? def : it->value();
}

const Json TRUE_VALUE(true);
const Json FALSE_VALUE(false);
const Json NULL_VALUE;

// The latent node ids of a slot that are nodes of the graph.
std::vector<std::string> latent_nodes(const JsonObject& graph, const Slot& slot) {
    std::vector<std::string> ids;
    for (const Json& id : *slot.latent) {
        if (has_node(graph, id)) ids.emplace_back(id.get_string());
    }
    return ids;
}

void set_files(JsonObject& graph, const std::vector<Slot>& slots, const JsonObject* files) {
    for (const Slot& s : slots) {
        const Json& file = choice(files, s.key, NULL_VALUE);
        if (truthy(file) && graph.contains(s.node)) inputs_of(graph, s.node)["image"] = file;
    }
}

// Replaces each encoder of a slot whose picture is not the starting latent
// by an empty latent of the picture's size; returns the replaced ids.
std::unordered_set<std::string> empty_latents(JsonObject& graph, const JsonObject& schema,
                                              const std::vector<Slot>& slots,
                                              const JsonObject* image_latent) {
    const Json& preset = member(schema, "empty_latent");
    const Json cls = truthy(preset) ? preset : Json("EmptyLatentImage");
    std::unordered_set<std::string> emptied;
    for (const Slot& s : slots) {
        if (truthy(choice(image_latent, s.key, TRUE_VALUE))) continue;
        for (const std::string& id : latent_nodes(graph, s)) {
            // Two slots may share one encoder: it is replaced once.
            if (emptied.contains(id)) continue;
            const JsonObject& in = inputs_of(graph, id);
            if (!in.contains("pixels")) throw ApplyError("Node " + repr_str(id) + " has no pixels input");
            const Json pixels = in.at("pixels");
            const std::string size_id = id + std::string(SIZE_SUFFIX);
            graph[size_id] = make_node("GetImageSize", JsonObject{{"image", pixels}}, "Velmora image size");
            graph[id] = make_node(
                cls,
                JsonObject{
                    {"width", make_link(size_id, 0)}, {"height", make_link(size_id, 1)}, {"batch_size", 1}},
                "Velmora empty latent");
            emptied.insert(id);
        }
    }
    return emptied;
}

// Samplers that start from a replaced latent, with the guider, sampler,
// sigmas and noise nodes they read, run at full denoise.
void reset_denoise(JsonObject& graph, const JsonObject& schema,
                   const std::unordered_set<std::string>& emptied, JsonObject& resolved) {
    std::vector<std::string> cluster;
    std::unordered_set<std::string> in_cluster;
    const auto add = [&](std::string id) {
        if (in_cluster.insert(id).second) cluster.push_back(std::move(id));
    };
    for (const auto& kv : graph) {
        const JsonObject* node = kv.value().if_object();
        const JsonObject* inputs = node ? member(*node, "inputs").if_object() : nullptr;
        if (!inputs) continue;
        const Json& latent = member(*inputs, "latent_image");
        if (!is_pair(latent) || !emptied.contains(source_text(latent))) continue;
        add(kv.key());
        for (const std::string_view name : {"guider", "sampler", "sigmas", "noise"}) {
            const Json& v = member(*inputs, name);
            if (is_pair(v) && graph.contains(source_text(v))) add(source_text(v));
        }
    }
    bool updated = false;
    bool reported = false;
    for (const Json& p : array_or_empty(schema, "params", "The schema's params")) {
        if (!is_text(member(p.get_object(), "key"), "denoise")) continue;
        for (const Json& t : member(p.get_object(), "targets").get_array()) {
            const JsonArray& target = t.get_array();
            if (!in_cluster.contains(py_str(target[0]))) continue;
            reported = true;
            if (!has_node(graph, target[0])) continue;
            inputs_of(graph, target[0].get_string())[target[1].get_string()] = 1.0;
            updated = true;
        }
    }
    for (const std::string& id : cluster) {
        JsonObject* inputs = inputs_if(graph.at(id));
        if (!inputs) continue;
        const auto it = inputs->find("denoise");
        if (it == inputs->end() || !is_number(it->value())) continue;
        it->value() = 1.0;
        updated = true;
    }
    if (updated && reported) resolved["denoise"] = 1.0;
}

// Wires each encoder (or its size node) straight to the loader when only
// resize nodes lie between them.
void exact_size(JsonObject& graph, const std::vector<Slot>& slots, JsonObject& resolved) {
    for (const Slot& s : slots) {
        for (const std::string& id : latent_nodes(graph, s)) {
            const std::string size_id = id + std::string(SIZE_SUFFIX);
            const bool sized = graph.contains(size_id);
            const std::string& holder = sized ? size_id : id;
            const std::string_view field = sized ? "image" : "pixels";
            Json link = member(inputs_of(graph, holder), field);
            for (int seen = 0; seen <= MAX_RESIZE_CHAIN && is_pair(link) && graph.contains(source_text(link));
                 ++seen) {
                const std::string up = source_text(link);
                if (up == s.node) {
                    inputs_of(graph, holder)[field] = make_link(s.node, 0);
                    resolved["exact_size"] = true;
                    break;
                }
                if (!is_resize(graph.at(up))) break;
                const JsonObject& in = inputs_of(graph, up);
                const Json& image = member(in, "image");
                const Json& images = member(in, "images");
                link = truthy(image) ? image : truthy(images) ? images : member(in, "pixels");
            }
        }
    }
}

// Every reader of an encoder's latent reads it through a SetLatentNoiseMask
// fed by the loader's mask output.
void inpaint_masks(JsonObject& graph, const std::vector<Slot>& slots, const ApplyArgs& args,
                   JsonObject& resolved) {
    for (const Slot& s : slots) {
        if (s.mask || !truthy(choice(args.image_mask, s.key, FALSE_VALUE)) ||
            !truthy(choice(args.image_latent, s.key, TRUE_VALUE)))
            continue;
        for (const std::string& id : latent_nodes(graph, s)) {
            const std::string mask_id = id + std::string(MASK_SUFFIX);
            for (auto& kv : graph) {
                JsonObject* inputs = inputs_if(kv.value());
                if (!inputs) continue;
                for (auto& in : *inputs) {
                    const Json& v = in.value();
                    if (is_pair(v) && source_text(v) == id && py_equal(v.get_array()[1], Json(0)))
                        in.value() = make_link(mask_id, 0);
                }
            }
            graph[mask_id] =
                make_node("SetLatentNoiseMask",
                          JsonObject{{"samples", make_link(id, 0)}, {"mask", make_link(s.node, 1)}},
                          "Velmora inpaint mask");
            if (!resolved.contains("inpaint")) resolved["inpaint"] = true;
        }
    }
}

}  // namespace

void apply_images(JsonObject& graph, const JsonObject& schema, const ApplyArgs& args, JsonObject& resolved) {
    const std::vector<Slot> slots = read_slots(schema);
    set_files(graph, slots, args.images);
    const auto emptied = empty_latents(graph, schema, slots, args.image_latent);
    if (!emptied.empty()) reset_denoise(graph, schema, emptied, resolved);
    JsonObject latent_choices;
    for (const Slot& s : slots) {
        if (!s.latent->empty()) latent_choices[s.key] = choice(args.image_latent, s.key, TRUE_VALUE);
    }
    resolved["image_latent"] = std::move(latent_choices);
    if (args.exact_size) exact_size(graph, slots, resolved);
    inpaint_masks(graph, slots, args, resolved);
}

}  // namespace velmora::apply::detail
