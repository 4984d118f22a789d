/*
 * Rewrites a run's JSON node graph so that the canvas image conditions the model and sampling runs
 * at full denoise. apply_edit_mode turns away unsuitable graphs first, then hands an Editor over
 * the caller's graph to the routine for the model family, which adds or replaces nodes and relinks
 * the sampler. Each routine picks the starting latent through mask_or_empty, and full_denoise runs
 * last. The steps share the caller's two JSON objects, so each sees the changes of the one before
 * it.
 */
#include "catalog/edit_mode.hpp"

#include "catalog/families.hpp"
#include "core/py.hpp"

#include <stdexcept>

namespace velmora::catalog {
namespace {

const char* const WARN_REFERENCE =
    "Узел ReferenceMultiLatent/ReferenceLatent не найден в ComfyUI — использован обычный img2img";
const char* const WARN_QWEN = "Узел TextEncodeQwenImage21 не найден — использован обычный img2img";
const char* const WARN_MOSS = "Узел TextEncodeMOSSImageEdit не найден в ComfyUI — использован обычный img2img";
const char* const WARN_MOSS_LORA =
    "MOSS-Image Edit LoRA не найдена (moss_image_edit_lora_rank_64_bf16.safetensors) — редактирование может "
    "почти не менять изображение";

// An input fed by another node is stored as an array of node id and output slot: link("vae", 0)
// gives ["vae", 0].
Json link(std::string_view nid, int slot) {
    return JsonArray{Json(nid), Json(slot)};
}

// One run's graph under edit. Inputs maps are looked up afresh at each use:
// adding a node may move the graph's members.
class Editor {
public:
    // The mask flag is read once, here, so it describes the graph as it arrived, whatever nodes
    // are added or erased later. The arguments are held by reference and must outlive the Editor.
    Editor(JsonObject& api, JsonObject& resolved, const NodeTypes& nodes)
        : api_(api), resolved_(resolved), nodes_(nodes), has_mask_(api.contains("encode_velmora_mask")) {}

    bool has_mask() const { return has_mask_; }
    bool engine_has(std::string_view cls) const { return nodes_.contains(cls); }

    // The inputs map of node `nid`, or null when the node or its map is missing.
    JsonObject* inputs(std::string_view nid) {
        auto* node = api_.contains(nid) ? api_.at(nid).if_object() : nullptr;
        if (node == nullptr || !node->contains("inputs")) return nullptr;
        return node->at("inputs").if_object();
    }

    // Throws where inputs() would return null. apply_edit_mode calls it before the family routines
    // so that the throw comes ahead of the first change.
    JsonObject& required_inputs(std::string_view nid) {
        if (JsonObject* in = inputs(nid)) return *in;
        throw std::invalid_argument("Graph node \"" + std::string(nid) + "\" has no inputs map");
    }

    JsonObject& sampler() { return required_inputs("ksampler"); }

    // Assigning to an id already in use replaces that node with its class and all its inputs;
    // edit_moss relies on this to swap the prompt encoders.
    void put(std::string_view nid, std::string_view cls, std::string_view title, JsonObject in) {
        api_[nid] = JsonObject{{"class_type", cls}, {"inputs", std::move(in)}, {"_meta", JsonObject{{"title", title}}}};
    }

    bool graph_has_class(std::string_view cls) const {
        for (const auto& kv : api_)
            if (const auto* node = kv.value().if_object(); node != nullptr && node->contains("class_type"))
                if (const auto* c = node->at("class_type").if_string(); c != nullptr && *c == cls) return true;
        return false;
    }

    // The inputs whose `model` feeds sampling: the guider's with custom
    // sigmas, else the sampler's.
    JsonObject& model_holder() {
        if (JsonObject* guider = inputs("guider"); guider != nullptr && guider->contains("model")) return *guider;
        return sampler();
    }

    // Puts node `nid` (taking the model) between the model holder and its model.
    void chain_model(std::string_view nid, std::string_view cls, std::string_view title, JsonObject extra) {
        if (!model_holder().contains("model")) return;
        // The old model link is copied out before the new node is added, and the holder is looked
        // up again afterwards because put may have moved it. Later calls land nearer the sampling
        // end: a LoRA chained first and DifferentialDiffusion second give model, LoRA,
        // DifferentialDiffusion, holder.
        JsonObject in{{"model", model_holder().at("model")}};
        for (const auto& kv : extra) in[kv.key()] = kv.value();
        put(nid, cls, title, std::move(in));
        model_holder()["model"] = link(nid, 0);
    }

    // Chooses the latent that sampling starts from. With a mask it is the output of
    // encode_velmora_mask, and `empty_latent` is ignored. Without one it is `empty_latent`, and
    // the leftover img2img nodes are erased; `keep_encode` spares "encode" for a caller that has
    // linked to it.
    void mask_or_empty(const Json& empty_latent, bool keep_encode = false) {
        if (has_mask_) {
            sampler()["latent_image"] = link("encode_velmora_mask", 0);
            // A second DifferentialDiffusion is not stacked on one the graph already has. If the
            // engine lacks the class, the masked latent is used without it.
            if (engine_has("DifferentialDiffusion") && !graph_has_class("DifferentialDiffusion"))
                chain_model("edit_diff_diff", "DifferentialDiffusion", "Velmora Edit Mask Blend",
                            JsonObject{{"strength", 1.0}});
            return;
        }
        sampler()["latent_image"] = empty_latent;
        if (!keep_encode) erase_key(api_, "encode");
        erase_key(api_, "encode_velmora_size");
    }

    // The strength can sit in a separate "denoise" node or in the sampler, so both are set, each
    // only where present, and a sampler without such an input does not gain one. A start_at_step
    // above 0 would skip the first steps. The resolved values are updated to match the graph.
    void full_denoise() {
        if (JsonObject* d = inputs("denoise")) (*d)["denoise"] = 1.0;
        JsonObject& ks = sampler();
        if (ks.contains("denoise")) ks["denoise"] = 1.0;
        if (ks.contains("start_at_step")) ks["start_at_step"] = 0;
        resolved_["denoise"] = 1.0;
        resolved_["edit_mode"] = true;
    }

    // An empty latent the size of the canvas.
    void add_edit_latent(const std::string& empty_latent_class) {
        // Width and height are linked from GetImageSize outputs 0 and 1, so the latent follows the
        // canvas when the graph runs and no size is fixed here.
        put("edit_size", "GetImageSize", "Edit Size", {{"image", link("canvas", 0)}});
        put("edit_latent", empty_latent_class.empty() ? "EmptyFlux2LatentImage" : empty_latent_class,
            "Edit Empty Latent",
            {{"width", link("edit_size", 0)}, {"height", link("edit_size", 1)}, {"batch_size", 1}});
    }

    std::string prompt_text(std::string_view nid) {
        const JsonObject* in = inputs(nid);
        if (in == nullptr || !in->contains("text")) return {};
        const Json& text = in->at("text");
        return text.is_string() ? std::string(text.as_string()) : py_str(text);
    }

    // Only LoraLoaderModelOnly nodes count. Names are compared by base_name, so subfolder and
    // letter case do not matter: "Edit/My.safetensors" is looked up as "my.safetensors".
    bool loads_lora(const NameSet& aliases) const {
        for (const auto& kv : api_) {
            const auto* node = kv.value().if_object();
            if (node == nullptr || !node->contains("class_type")) continue;
            const auto* cls = node->at("class_type").if_string();
            if (cls == nullptr || *cls != "LoraLoaderModelOnly") continue;
            const auto* in = node->contains("inputs") ? node->at("inputs").if_object() : nullptr;
            const Json* name = in != nullptr && in->contains("lora_name") ? &in->at("lora_name") : nullptr;
            const std::string text =
                name == nullptr ? "" : name->is_string() ? std::string(name->as_string()) : py_str(*name);
            if (aliases.contains(base_name(text))) return true;
        }
        return false;
    }

    JsonObject& api() { return api_; }
    JsonObject& resolved() { return resolved_; }

private:
    JsonObject& api_;
    JsonObject& resolved_;
    const NodeTypes& nodes_;
    bool has_mask_;
};

Json member_or_null(const JsonObject& obj, std::string_view key) {
    return obj.contains(key) ? obj.at(key) : Json(nullptr);
}

void edit_flux(Editor& ed, const Preset& preset) {
    // The old conditioning is copied before the sampler is relinked. Read afterwards, it would be
    // the link to the reference node itself, and that node would take its own output as input.
    const Json former_pos = member_or_null(ed.sampler(), "positive");
    const Json former_neg = member_or_null(ed.sampler(), "negative");
    // ReferenceMultiLatent takes the VAE and the canvas directly and supplies a latent at slot 2,
    // so this path needs neither "encode" nor a separate empty latent.
    if (ed.engine_has("ReferenceMultiLatent")) {
        ed.put("edit_ref", "ReferenceMultiLatent", "Velmora Edit Reference",
               {{"positive", former_pos},
                {"negative", former_neg},
                {"vae", link("vae", 0)},
                {"resolution", "keep resolution"},
                {"images.image0", link("canvas", 0)}});
        ed.sampler()["positive"] = link("edit_ref", 0);
        ed.sampler()["negative"] = link("edit_ref", 1);
        ed.mask_or_empty(link("edit_ref", 2));
        return;
    }
    // ReferenceLatent wants a ready latent, so the canvas is encoded here. With a mask no node is
    // written, and the links below point to the "encode" already in the graph.
    if (!ed.has_mask())
        ed.put("encode", "VAEEncode", "Canvas → reference latent",
               {{"pixels", link("canvas", 0)}, {"vae", link("vae", 0)}});
    ed.put("edit_ref_pos", "ReferenceLatent", "Edit Ref (+)", {{"conditioning", former_pos}, {"latent", link("encode", 0)}});
    ed.put("edit_ref_neg", "ReferenceLatent", "Edit Ref (-)", {{"conditioning", former_neg}, {"latent", link("encode", 0)}});
    if (!ed.has_mask()) ed.add_edit_latent(preset.empty_latent);
    ed.sampler()["positive"] = link("edit_ref_pos", 0);
    ed.sampler()["negative"] = link("edit_ref_neg", 0);
    // `keep_encode` is true because both ReferenceLatent nodes read from "encode"; erasing it
    // would leave their links dangling. With a mask, edit_latent was not added, but its link is
    // not used either.
    ed.mask_or_empty(link("edit_latent", 0), true);
}

void edit_qwen(Editor& ed) {
    // This reference must not be used after mask_or_empty, which can add a node and so move the
    // map.
    JsonObject& enc = ed.required_inputs("enc");
    enc["vae"] = link("vae", 0);
    enc["resolution"] = 0;
    enc["images.image_1"] = link("canvas", 0);
    ed.mask_or_empty(link("enc", 2));
}

// The sampler's cfg as a number: missing or empty counts 0; none for a
// value that is not a number (a link, a word), which is left alone.
std::optional<double> cfg_of(const JsonObject& ks) {
    if (!ks.contains("cfg") || !truthy(ks.at("cfg"))) return 0.0;
    const Json& cfg = ks.at("cfg");
    if (!cfg.is_number() && !cfg.is_string()) return std::nullopt;
    try {
        // A numeric text counts as its number, "2.5" as 2.5, while a word raises ValueError and
        // ends as none.
        return py_float(cfg);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

std::optional<std::string> edit_moss(Editor& ed, const Preset& preset, const InstalledMap* installed) {
    // Both prompts are read before the loop replaces "pos" and "neg", since the new nodes hold the
    // words under "prompt" and the old "text" input is gone. A missing node or text gives an empty
    // prompt.
    const std::string pos_text = ed.prompt_text("pos");
    const std::string neg_text = ed.prompt_text("neg");
    for (const auto& [nid, text, title] : {std::tuple{"pos", &pos_text, "Prompt (Edit)"},
                                           std::tuple{"neg", &neg_text, "Negative (Edit)"}})
        ed.put(nid, "TextEncodeMOSSImageEdit", title,
               {{"clip", link("clip", 0)},
                {"prompt", *text},
                {"vae", link("vae", 0)},
                {"edit_format", "Moss-Image-Edit"},
                {"images.image_0", link("canvas", 0)},
                {"image_strength", 1.0}});
    for (auto& kv : ed.api()) {
        auto* node = kv.value().if_object();
        if (node == nullptr || !node->contains("class_type") || !node->contains("inputs")) continue;
        const auto* cls = node->at("class_type").if_string();
        auto* in = node->at("inputs").if_object();
        if (cls != nullptr && *cls == "SkipLayerGuidanceDiTSimple" && in != nullptr) (*in)["end_percent"] = 1.0;
    }
    // Guidance below 3.5 is raised to 4.0, in the graph and in the resolved values alike. A cfg of
    // 1.0 or a missing one (read as 0) becomes 4.0, 3.5 stays as it is, and a linked cfg is not
    // touched.
    if (const auto cfg = cfg_of(ed.sampler()); cfg && *cfg < 3.5) {
        ed.sampler()["cfg"] = 4.0;
        ed.resolved()["cfg"] = 4.0;
    }
    std::optional<std::string> warning;
    // An installed LoRA is chained unless the graph already loads one of its aliases, which would
    // apply it twice. The warning needs an actual list of installed files: with a null `installed`
    // nothing is known, so nothing is reported.
    if (const auto lora = _resolve_moss_edit_lora(installed)) {
        if (!ed.loads_lora(MOSS_EDIT_LORA_ALIASES()))
            ed.chain_model("edit_moss_lora", "LoraLoaderModelOnly", "MOSS-Image Edit LoRA",
                           JsonObject{{"lora_name", *lora}, {"strength_model", 1.0}});
    } else if (installed != nullptr) {
        warning = WARN_MOSS_LORA;
    }
    if (!ed.has_mask()) ed.add_edit_latent(preset.empty_latent);
    // "encode" may be erased here because the new prompt nodes take the canvas and the VAE
    // directly.
    ed.mask_or_empty(link("edit_latent", 0));
    return warning;
}

}  // namespace

const NameSet& EDIT_FAMILIES() {
    static const NameSet families{"qwen", "moss", "flux2", "flux3"};
    return families;
}

bool supports_edit(const Preset& preset, const NodeTypes& node_types) {
    if (!EDIT_FAMILIES().contains(preset.family)) return false;
    if (node_types.empty()) return true;
    // Either node is enough, matching the two branches of edit_flux.
    if (preset.family == "flux3" || preset.family == "flux2")
        return node_types.contains("ReferenceMultiLatent") || node_types.contains("ReferenceLatent");
    if (preset.family == "moss") return node_types.contains("TextEncodeMOSSImageEdit");
    if (preset.family == "qwen") return node_types.contains("TextEncodeQwenImage21");
    return false;
}

std::optional<std::string> _resolve_moss_edit_lora(const InstalledMap* installed) {
    if (installed == nullptr || installed->empty()) return std::nullopt;
    const auto loras = installed->find("loras");
    if (loras == installed->end()) return std::nullopt;
    // The set runs in byte order of the names, so of two installed copies the
    // choice is always the same one.
    for (const std::string& name : loras->second)
        if (MOSS_EDIT_LORA_ALIASES().contains(base_name(name))) return name;
    return std::nullopt;
}

std::optional<std::string> apply_edit_mode(JsonObject& api, const Preset& preset, JsonObject& resolved,
                                           const NodeTypes& node_types, const InstalledMap* installed) {
    // Without a canvas or sampler, or for a family outside the set, the graph is left alone and no
    // warning is given.
    if (!api.contains("canvas") || !api.contains("ksampler")) return std::nullopt;
    if (!EDIT_FAMILIES().contains(preset.family)) return std::nullopt;
    Editor ed(api, resolved, node_types);
    std::optional<std::string> warning;
    // The nodes a family rewires must have their inputs maps before anything
    // changes, so a graph of another shape is refused untouched.
    if (preset.family == "flux2" || preset.family == "flux3") {
        ed.sampler();
        if (!ed.engine_has("ReferenceMultiLatent") && !ed.engine_has("ReferenceLatent")) return WARN_REFERENCE;
        edit_flux(ed, preset);
    } else if (preset.family == "qwen") {
        // A missing "enc" node gives a warning, while an "enc" without an inputs map throws below.
        if (!api.contains("enc") || !ed.engine_has("TextEncodeQwenImage21")) return WARN_QWEN;
        ed.sampler();
        ed.required_inputs("enc");
        edit_qwen(ed);
    } else {
        if (!ed.engine_has("TextEncodeMOSSImageEdit")) return WARN_MOSS;
        ed.sampler();
        warning = edit_moss(ed, preset, installed);
    }
    // The early warning returns skip this call, so the plain img2img they announce keeps its own
    // denoise. A missing MOSS LoRA also warns, but that run is still an edit and comes through
    // here.
    ed.full_denoise();
    return warning;
}

}  // namespace velmora::catalog
