/*
 * Wires control pictures into a node graph held as JSON, changing the graph in place.
 * apply_controls finds the preset's kit and live links, lets separate helpers place style and edit
 * references, then gives each remaining unit a picture node, an optional preprocessor and the
 * nodes of the kit's method. Run carries the current model, positive and negative links: a method
 * reads them as inputs and moves those it changes to its own outputs, so units stack in list
 * order. Problems are returned as warnings.
 */
#include "controls/apply.hpp"

#include "controls/kits.hpp"
#include "controls/preprocessors.hpp"
#include "controls/refs.hpp"
#include "controls/unit.hpp"
#include "core/py.hpp"

#include <algorithm>

namespace velmora::controls {
namespace {

// The working state of one call: the current endpoints and the counters.
struct Run {
    JsonObject& p;
    const JsonObject& refs;
    std::vector<std::string>& warnings;
    // Links to the outputs the next node must read. They start at the preset's own links and move
    // forward as nodes are added, while `refs` keeps the starting ones.
    Json model, pos, neg;
    int ref_count = 0;
    bool krea_done = false;
};

// The fields of one control unit after its checks.
struct Unit {
    std::size_t index;
    std::string ctype;
    double strength, start, end;
    // Empty when the kit names no file for the type. Every method except reference dereferences
    // it, so a kit using one of those must name a file for each type it offers.
    std::optional<std::string> resolved;
    Json image;
};

// The index is the unit's place in the controls list, counted from 0, and the suffix tells its
// nodes apart: unit 0 with "_load" gives "cn0_load".
std::string nid(std::size_t index, std::string_view suffix) {
    return "cn" + std::to_string(index) + std::string(suffix);
}

// Titles count from 1, unlike node ids: the nodes of cn0 are titled with number 1.
std::string number(const Unit& u) {
    return std::to_string(u.index + 1);
}

// Pictures are keyed by the unit's place written as text, "0" for the first. Disabled units count
// too, so the list must not be filtered before this lookup.
const Json* image_of(const JsonObject& images, std::size_t index) {
    return images.if_contains(std::to_string(index));
}

// A unit that names no type takes the kit's first one; the result is empty only if the kit lists
// no types either.
std::string type_or_first(const JsonObject& u, const Kit& kit) {
    std::string t = unit_type(u);
    return t.empty() && !kit.types.empty() ? kit.types.front() : t;
}

// The units that are enabled and have a picture, whose type (read with
// `read_type`) passes `keep`.
template <class Read, class Keep>
IndexedUnits pick(const JsonArray& controls, const JsonObject& images, Read read_type, Keep keep) {
    // Keeps each unit's original index, which its picture key depends on. The pointers lead into
    // `controls`, which must outlive the result.
    IndexedUnits out;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const JsonObject* u = controls[i].if_object();
        if (u && unit_enabled(*u) && image_of(images, i) && keep(read_type(*u))) out.emplace_back(i, u);
    }
    return out;
}

// Call this after the node is added with r.model as its input: _rewire needs the old link, so
// r.model is replaced last. The next node then continues from this one.
void rewire_model(Run& r, std::string_view node) {
    _rewire(r.p, r.model, link(node, 0), {std::string(node)});
    r.model = link(node, 0);
}

// Moves positive (not ConditioningZeroOut) and negative onto `node`'s outputs 0 and 1.
void rewire_conditioning(Run& r, std::string_view node) {
    _rewire(r.p, r.pos, link(node, 0), {std::string(node)}, true);
    _rewire(r.p, r.neg, link(node, 1), {std::string(node)});
    r.pos = link(node, 0);
    r.neg = link(node, 1);
}

void controlnet(Run& r, const Unit& u, const Json& image, bool union_kit) {
    const std::string load = nid(u.index, "_load"), apply = nid(u.index, "_apply");
    add_node(r.p, load, "ControlNetLoader", {{"control_net_name", *u.resolved}}, "ControlNet");
    Json cn = link(load, 0);
    if (union_kit) {
        // A type that UNION_TYPE does not list keeps "auto".
        std::string name = "auto";
        for (const auto& [t, n] : UNION_TYPE())
            if (t == u.ctype) name = n;
        const std::string type = nid(u.index, "_type");
        add_node(r.p, type, "SetUnionControlNetType", {{"control_net", cn}, {"type", name}}, std::nullopt);
        cn = link(type, 0);
    }
    add_node(r.p, apply, "ControlNetApplyAdvanced",
             {{"positive", r.pos},
              {"negative", r.neg},
              {"control_net", cn},
              {"image", image},
              {"strength", u.strength},
              {"start_percent", u.start},
              {"end_percent", u.end},
              {"vae", r.refs.at("vae")}},
             "ControlNet " + number(u));
    // Both conditionings pass through the apply node. With units 0 and 1 in use, cn1_apply reads
    // outputs 0 and 1 of cn0_apply, so both controls take effect.
    rewire_conditioning(r, apply);
}

// Acts on the model instead of the conditioning, so only the model link moves and the prompts stay
// as they were.
void patch(Run& r, const Unit& u, const Json& image) {
    const std::string load = nid(u.index, "_load"), apply = nid(u.index, "_apply");
    add_node(r.p, load, "ModelPatchLoader", {{"name", *u.resolved}}, "Fun ControlNet");
    add_node(r.p, apply, "QwenImageDiffsynthControlnet",
             {{"model", r.model},
              {"model_patch", link(load, 0)},
              {"vae", r.refs.at("vae")},
              {"image", image},
              {"strength", u.strength},
              {"start_percent", u.start},
              {"end_percent", u.end}},
             "ControlNet " + number(u));
    rewire_model(r, apply);
}

// Matches the loader class and the exact file name, whatever strength the loader has.
bool lora_loaded(const JsonObject& p, const std::string& name) {
    return std::any_of(p.begin(), p.end(), [&](const auto& e) {
        const JsonObject* n = e.value().if_object();
        const JsonObject* in = n ? get_object(*n, "inputs") : nullptr;
        const Json* v = in ? in->if_contains("lora_name") : nullptr;
        return get_str(*n, "class_type") == "LoraLoaderModelOnly" && v && v->is_string() && v->as_string() == name;
    });
}

// One LoRA file is loaded once per graph: a second unit with the same file finds the first one's
// loader and adds just its control node. The loader's strength is fixed at 1.0; the unit's own
// strength goes to MOSSImageControl.
void moss(Run& r, const Unit& u, const Json& image) {
    if (!lora_loaded(r.p, *u.resolved)) {
        const std::string lora = nid(u.index, "_lora");
        add_node(r.p, lora, "LoraLoaderModelOnly",
                 {{"model", r.model}, {"lora_name", *u.resolved}, {"strength_model", 1.0}}, "MOSS control LoRA");
        rewire_model(r, lora);
    }
    const std::string apply = nid(u.index, "_apply");
    // The picture's input name depends on the type: depth goes to depth_map, any other type to
    // color_map.
    add_node(r.p, apply, "MOSSImageControl",
             {{"positive", r.pos},
              {"negative", r.neg},
              {"vae", r.refs.at("vae")},
              {"strength", u.strength},
              {"start_percent", u.start},
              {"end_percent", u.end},
              {u.ctype == "depth" ? "depth_map" : "color_map", image}},
             "MOSS control " + number(u));
    rewire_conditioning(r, apply);
}

// Chains up to three references onto the positive conditioning; a fourth gets a warning. The
// unit's strength, start and end play no part in this method.
void reference(Run& r, const Unit& u, const Json& image) {
    if (r.ref_count == 3) {
        r.warnings.push_back("FLUX Klein: максимум 3 референса за раз");
        return;
    }
    ++r.ref_count;
    const std::string enc = nid(u.index, "_enc"), ref = nid(u.index, "_ref");
    add_node(r.p, enc, "VAEEncode", {{"pixels", image}, {"vae", r.refs.at("vae")}}, "Reference " + number(u));
    add_node(r.p, ref, "ReferenceLatent", {{"conditioning", r.pos}, {"latent", link(enc, 0)}},
             "Reference " + number(u));
    _rewire(r.p, r.pos, link(ref, 0), {ref}, true);
    r.pos = link(ref, 0);
}

// Accepts one unit per call, the first in list order; later ones get a warning. The unit's start
// is not passed on, only its strength and end.
void krea2(Run& r, const Unit& u, const Json& image) {
    if (r.krea_done) {
        r.warnings.push_back("Krea 2: только один depth-контроль за раз");
        return;
    }
    r.krea_done = true;
    const std::string krea = nid(u.index, "_krea");
    add_node(r.p, krea, "VelmoraKrea2Control",
             {{"model", r.model},
              {"vae", r.refs.at("vae")},
              {"control_image", image},
              {"latent", r.refs.at("latent")},
              {"lora_name", *u.resolved},
              {"strength", u.strength},
              {"end_percent", u.end},
              {"channel_mode", "grayscale"},
              {"normalize", "per_image_minmax"},
              {"invert", false}},
             "Velmora Krea2 Control");
    rewire_model(r, krea);
}

// The picture node and, when asked, the preprocessor; the link the method reads.
Json picture(Run& r, const Unit& u, const JsonObject& unit, const std::optional<catalog::NodeTypes>& node_types) {
    const std::string img = nid(u.index, "_img");
    add_node(r.p, img, "LoadImage", {{"image", u.image}}, "Control " + number(u));
    Json out = link(img, 0);
    const Json* pre_on = unit.if_contains("preprocess");
    const Preprocessor* def = default_preprocessor(u.ctype);
    // A missing `preprocess` counts as yes; a falsy value turns it off. A type without a default
    // preprocessor gets the plain picture even when the unit names one.
    if ((pre_on && !truthy(*pre_on)) || !def) return out;
    const Json* chosen = unit.if_contains("preprocessor");
    const Json custom = chosen ? *chosen : Json(nullptr);
    if (auto pre = resolve_preprocessor(u.ctype, custom, node_types)) {
        JsonObject inputs{{"image", out}};
        // Copied after the picture link, so an entry named "image" among the preprocessor's inputs
        // would replace that link.
        for (const auto& in : pre->inputs) inputs[in.key()] = in.value();
        const std::string node = nid(u.index, "_pre");
        add_node(r.p, node, pre->cls, std::move(inputs), "Control " + number(u) + " · " + type_label(u.ctype));
        return link(node, 0);
    }
    // Names the unit's own choice if it made one, otherwise the default. The control still goes
    // ahead with the unprocessed picture.
    r.warnings.push_back(type_label(u.ctype) + ": препроцессор " + (truthy(custom) ? py_str(custom) : def->cls) +
                         " не установлен, картинка подана без препроцессора");
    return out;
}

// Steps 6.1-6.6: the unit's fields, or none when it is skipped.
std::optional<Unit> checked_unit(Run& r, const Kit& kit, const catalog::Preset& preset, std::size_t i,
                                 const JsonObject& unit, const JsonObject& images,
                                 const catalog::InstalledMap& installed) {
    const Json* image = image_of(images, i);
    if (!unit_enabled(unit) || !image) return std::nullopt;
    const std::string ctype = type_or_first(unit, kit);
    // apply_controls has already placed these references through their own helpers, so they are
    // passed over without a warning instead of being wired twice or reported as unsupported.
    if (ctype == "style_ref" && kit.method == "krea2") return std::nullopt;
    if (ctype == "reference" && (kit.family == "qwen" || kit.family == "moss")) return std::nullopt;
    if (!kit.offers(ctype)) {
        r.warnings.push_back(type_label(ctype) + ": этот тип не поддерживается для " + preset.name);
        return std::nullopt;
    }
    Unit u{i, ctype, unit_number(unit, i, "strength", kit.strength), unit_number(unit, i, "start", 0.0),
           unit_number(unit, i, "end", 1.0), std::nullopt, *image};
    // A type for which the kit has no file goes on with `resolved` empty. A file that is named but
    // not installed drops the unit here, before any of its nodes are added.
    if (const catalog::File* f = kit.file_for(ctype)) {
        u.resolved = _resolve_file(f->name, installed_of(installed, f->folder));
        if (!u.resolved) {
            r.warnings.push_back(type_label(ctype) + ": файл ControlNet не скачан (" + f->name + ")");
            return std::nullopt;
        }
    }
    return u;
}

}  // namespace

std::vector<std::string> apply_controls(JsonObject& p, const catalog::Preset& preset, const JsonArray& controls,
                                        const JsonObject& images, const catalog::InstalledMap& installed,
                                        const std::optional<catalog::NodeTypes>& node_types) {
    const Kit* kit = kit_for(preset);
    std::vector<std::string> warnings;
    if (!kit || controls.empty()) return warnings;
    // Taken before any node is added. The vae and latent are read from here throughout, while the
    // model and conditioning links move on in Run.
    const JsonObject refs = live_refs(p, preset);
    Run r{p, refs, warnings, refs.at("model"), refs.at("pos"), refs.at("neg")};
    const auto first_type = [&](const JsonObject& u) { return type_or_first(u, *kit); };

    if (kit->method == "krea2") {
        // This tests the type the unit itself gives, while the line below lets an empty type stand
        // for the kit's first one.
        const auto style = pick(controls, images, unit_type, [](const std::string& t) { return t == "style_ref"; });
        const auto others = pick(controls, images, first_type, [](const std::string& t) { return t != "style_ref"; });
        // The returned links replace the current ones, so a depth control added later builds on
        // the style references instead of bypassing them.
        if (!style.empty())
            std::tie(r.model, r.pos) =
                _apply_krea2_style_refs(p, style, images, installed, node_types, r.model, r.pos, warnings);
        // Leaving here keeps a call with style references alone from warning about missing
        // ControlNet nodes it does not need.
        if (others.empty()) return warnings;
    }
    if (kit->family == "qwen" || kit->family == "moss") {
        const auto refs_units = pick(controls, images, unit_type, [](const std::string& t) { return t == "reference"; });
        // The helper hands back just the model link; r.pos and r.neg keep their values for the
        // controls that follow.
        if (!refs_units.empty())
            r.model = _apply_edit_refs(p, preset, refs, refs_units, images, installed, node_types, r.model, warnings);
        if (pick(controls, images, first_type, [](const std::string& t) { return t != "reference"; }).empty())
            return warnings;
    }
    // Without a list of node types nothing can be checked, so the units are wired anyway. With
    // one, a single missing node stops all the remaining controls, but references placed above
    // stay in the graph.
    if (node_types) {
        std::string missing;
        for (const std::string& n : kit->nodes)
            if (!node_types->contains(n)) missing += (missing.empty() ? "" : ", ") + n;
        if (!missing.empty()) {
            warnings.push_back("ControlNet (" + preset.name + "): отсутствуют компоненты (" + missing + ")");
            return warnings;
        }
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const JsonObject* unit = controls[i].if_object();
        if (!unit) continue;
        // The checks come before picture(), so a unit they refuse leaves no nodes behind.
        const auto u = checked_unit(r, *kit, preset, i, *unit, images, installed);
        if (!u) continue;
        const Json image = picture(r, *u, *unit, node_types);
        if (kit->method == "controlnet" || kit->method == "union") controlnet(r, *u, image, kit->method == "union");
        else if (kit->method == "patch") patch(r, *u, image);
        else if (kit->method == "moss") moss(r, *u, image);
        else if (kit->method == "reference") reference(r, *u, image);
        else if (kit->method == "krea2") krea2(r, *u, image);
    }
    return warnings;
}

}  // namespace velmora::controls
