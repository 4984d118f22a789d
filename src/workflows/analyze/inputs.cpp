// Analysis steps over the graph's inputs: image slots with the encoders a
// supplied picture feeds, LoRA loaders, the model anchor, inputs the
// workflow's author exposed, and model files the engine does not list.
#include "workflows/analyze/analysis.hpp"
#include "workflows/analyze/lineage.hpp"
#include "workflows/analyze/params.hpp"
#include "workflows/analyze/samplers.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace velmora::analyze::detail {
namespace {

// Node classes that are image slots whatever their catalogue entry says.
constexpr std::array<std::string_view, 4> IMAGE_LOADERS{"LoadImage", "KestruneStudioInput", "LoadImageMask",
                                                        "LoadImageOutput"};
// Entries must stay lower case: model_file_name lowers the value before comparing, so an entry
// with a capital letter would never match.
constexpr std::array<std::string_view, 7> MODEL_SUFFIXES{".safetensors", ".gguf", ".ckpt", ".pt",
                                                         ".pth",         ".bin",  ".sft"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view s) {
    return std::find(table.begin(), table.end(), s) != table.end();
}

// Holds views, not copies, so an Encoder is usable only while the graph text it was taken from
// stays in place.
struct Encoder {
    std::string_view node;
    std::string_view pixels_source;
};

// The VAEEncode nodes whose pixels come by link and that feed the main sampler
// (all of them when there is none), in graph order.
std::vector<Encoder> main_encoders(const Analysis& a) {
    std::vector<Encoder> out;
    for (const auto& kv : a.prompt) {
        const std::string_view nid = kv.key();
        if (a.g.cls(nid) != "VAEEncode") continue;
        const Json* pixels = a.g.input(nid, "pixels");
        if (!pixels || !_is_link(*pixels)) continue;
        // With a main sampler, an encoder counts only when walking links back from that sampler
        // reaches it.
        if (a.main && !_upstream(a.prompt, *a.main, nid)) continue;
        out.push_back({nid, link_source(*pixels)});
    }
    return out;
}

// Whether the engine offers `value` among `choices`, exactly or up to path
// separators and letter case.
bool offered(const JsonArray& choices, const JsonString& value) {
    // The exact comparison runs over the whole list first, so the normalised form is built only
    // when it fails.
    const Json v(value);
    for (const Json& c : choices) {
        if (py_equal(c, v)) return true;
    }
    // Both sides are normalised, so "XL\Base.ckpt" matches an offered "xl/base.ckpt".
    const std::string norm = _norm(value);
    for (const Json& c : choices) {
        if (_norm(c.is_string() ? std::string(c.get_string()) : py_str(c)) == norm) return true;
    }
    return false;
}

bool model_file_name(std::string_view value) {
    const std::string lower = py_lower(value);
    return std::any_of(MODEL_SUFFIXES.begin(), MODEL_SUFFIXES.end(),
                       [&](std::string_view s) { return ends_with(lower, s); });
}

// Expects "targets" in the shape _param_from_spec writes, an array of [node, input] text pairs;
// the shape is not checked here.
bool targets_contain(const JsonObject& param, const Target& t) {
    for (const Json& pair : param.at("targets").get_array()) {
        const JsonArray& p = pair.get_array();
        if (p[0].get_string() == t.node && p[1].get_string() == t.input) return true;
    }
    return false;
}

}  // namespace

// Works in two passes: the first collects the slots and marks their inputs as covered, the second
// gives each slot the list of encoders its picture feeds. It has to run before add_exposed_params,
// which reads the covered set.
void find_image_slots(Analysis& a) {
    for (const auto& kv : a.prompt) {
        const std::string_view nid = kv.key();
        const std::string_view cls = a.g.cls(nid);
        if (!one_of(IMAGE_LOADERS, cls)) {
            const auto spec = a.g.input_spec(nid, "image");
            // Outside the fixed table, a node is a slot when its "image" input is in the catalogue
            // with a truthy image_upload option.
            if (!spec || !truthy(member(*spec->options, "image_upload"))) continue;
        }
        const auto consumers = a.g.consumers.find(std::string(nid));
        // A loader whose outputs nothing reads gets no slot and its input stays uncovered.
        if (consumers == a.g.consumers.end() || consumers->second.empty()) continue;
        bool mask = cls == "LoadImageMask";
        // One reader of output 1 is enough: a LoadImage read at slots 0 and 1 becomes a mask slot.
        for (const Consumer& c : consumers->second) mask = mask || c.slot == 1;
        a.images.emplace_back(JsonObject{
            {"key", "image:" + std::string(nid)}, {"node", nid}, {"label", a.g.title(nid)}, {"mask", mask}});
        // Keeps add_exposed_params from offering the same input a second time.
        a.covered.insert({std::string(nid), "image"});
    }
    // Replacing an encoder by an empty latent of the picture's size needs both classes.
    const bool replaceable = a.g.info.contains("GetImageSize") && a.g.info.contains("EmptyLatentImage");
    // When either class is absent the list is empty, so the slots below get an empty "latent".
    const std::vector<Encoder> encoders = replaceable ? main_encoders(a) : std::vector<Encoder>{};
    for (Json& slot : a.images) {
        JsonObject& s = slot.as_object();
        JsonArray latent;
        // Mask slots skip the search and keep an empty list.
        if (!s.at("mask").as_bool()) {
            for (const Encoder& e : encoders) {
                // The walk starts at the node that supplies the pixels, so resizing nodes between
                // picture and encoder are allowed, while a sampler or VAE decoder on the way rules
                // the encoder out.
                if (_upstream_image(a.g, e.pixels_source, s.at("node").as_string()))
                    latent.emplace_back(e.node);
            }
        }
        s["latent"] = std::move(latent);
    }
}

// Turns nodes holding both lora_name and strength_model into LoRA records. "missing" starts false;
// apply_toggles sets it once find_missing_models has reported the file.
void find_loras(Analysis& a) {
    for (const auto& kv : a.prompt) {
        const std::string nid(kv.key());
        const JsonObject& in = a.g.inputs(nid);
        if (!in.contains("lora_name") || !in.contains("strength_model")) continue;
        a.loras.emplace_back(JsonObject{{"node", nid},
                                        {"name", in.at("lora_name")},
                                        {"strength", in.at("strength_model")},
                                        {"has_clip", in.contains("strength_clip")},
                                        {"enabled", !a.off_default.contains(nid)},
                                        {"missing", false}});
        // Covering these inputs keeps them out of the exposed parameters. It also sends a missing
        // lora_name down the covered branch of find_missing_models, so no "fix:" parameter is made
        // for it.
        for (const char* name : {"lora_name", "strength_model", "strength_clip"})
            a.covered.insert({nid, name});
    }
}

// Takes the first linked "model" input in cluster order, the sampler itself before its helpers.
// For a sampler without a model input whose guider has model linked to ["4", 0], the anchor is
// ["4", 0]. It stays null without a main sampler or such a link.
void find_model_anchor(Analysis& a) {
    a.anchor = nullptr;
    if (!a.main) return;
    for (const std::string& nid : _sampler_cluster(a.g, *a.main)) {
        const Json* model = a.g.input(nid, "model");
        if (model && _is_link(*model)) {
            a.anchor = JsonArray{Json(link_source(*model)), Json(link_slot(*model))};
            return;
        }
    }
}

// Gathers candidates from the promoted list first, then from nodes whose title starts with "$",
// and turns those still uncovered into "workflow" parameters. A null promoted list leaves just the
// titles.
void add_exposed_params(Analysis& a, const JsonArray* promoted) {
    std::vector<Target> exposed;
    if (promoted) {
        // Entries without a node and input text name no graph input.
        for (const Json& e : *promoted) {
            const JsonObject* o = e.if_object();
            if (!o) continue;
            const JsonString* node = member(*o, "node").if_string();
            const JsonString* input = member(*o, "input").if_string();
            if (node && input) exposed.push_back({std::string(*node), std::string(*input)});
        }
    }
    for (const auto& kv : a.prompt) {
        if (!starts_with(a.g.title(kv.key()), "$")) continue;
        for (const auto& in : a.g.inputs(kv.key())) {
            // A linked input takes its value from another node, so a literal typed there would cut
            // the link.
            if (!_is_link(in.value())) exposed.push_back({std::string(kv.key()), std::string(in.key())});
        }
    }
    for (const Target& t : exposed) {
        // Promoted entries can name a node the graph does not have, hence the second test.
        if (a.covered.contains(t) || !a.g.has_node(t.node)) continue;
        std::string_view title = a.g.title(t.node);
        // "$$Steps" becomes "Steps". For a title made of "$" alone the search returns npos, and
        // the min turns that into the full length, leaving an empty title.
        title.remove_prefix(std::min(title.find_first_not_of('$'), title.size()));
        const std::string label = py_strip(title) + " \u00b7 " + t.input;
        a.add(_param_from_spec(a.g, "w:" + t.node + "." + t.input, label, "workflow", {t}));
    }
}

// Collects missing files first, then flags or creates the parameters that let a person pick
// another. It must run after the steps that fill the covered set and the parameters.
void find_missing_models(Analysis& a) {
    std::unordered_set<std::string> reported;
    for (const auto& kv : a.prompt) {
        const std::string_view nid = kv.key();
        for (const auto& in : a.g.inputs(nid)) {
            const JsonString* value = in.value().if_string();
            if (!value || in.key() == "image" || !model_file_name(*value)) continue;
            const auto spec = a.g.input_spec(nid, in.key());
            // Without a catalogue entry or a list of choices there is nothing to compare with, so
            // the value is not reported.
            const JsonArray* choices = spec ? convert::combo_options(*spec->type, *spec->options) : nullptr;
            if (!choices || offered(*choices, *value)) continue;
            // Keyed by the exact text: two nodes naming the same file give one record, for the
            // first in prompt order.
            if (!reported.emplace(*value).second) continue;
            a.missing_models.emplace_back(
                JsonObject{{"node", nid}, {"title", a.g.title(nid)}, {"input", in.key()}, {"value", *value}});
        }
    }
    for (const Json& m : a.missing_models) {
        const JsonObject& rec = m.get_object();
        const Target t{std::string(rec.at("node").get_string()), std::string(rec.at("input").get_string())};
        if (a.covered.contains(t)) {
            // An input that already has a parameter is flagged there instead of getting a second
            // one.
            for (Json& p : a.params) {
                if (targets_contain(p.get_object(), t)) p.as_object()["missing"] = true;
            }
            continue;
        }
        const std::string label = std::string(rec.at("title").get_string()) + " \u00b7 " + t.input;
        // The target list holds one entry, so the optional has a value and may be dereferenced.
        auto p = _param_from_spec(a.g, "fix:" + t.node + "." + t.input, label, "model", {t});
        (*p)["missing"] = true;
        a.add(std::move(p));
    }
}

}  // namespace velmora::analyze::detail
