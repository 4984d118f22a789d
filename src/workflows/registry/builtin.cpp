// One workflow per ready built-in preset: the list entries and the analysed
// record, with the preset's model-file choosers, card, control kit and
// empty-latent class.
#include "workflows/registry/registry.hpp"

#include "catalog/edit_mode.hpp"
#include "catalog/graph.hpp"
#include "catalog/presets.hpp"
#include "comfy/client/client.hpp"
#include "controls/kit_public.hpp"
#include "core/py.hpp"
#include "model_paths/hub_cache.hpp"
#include "workflows/analyze/analyze.hpp"
#include "workflows/registry/catalogue_view.hpp"
#include "workflows/registry/choosers.hpp"

namespace velmora::workflows {

namespace {

JsonArray file_names(const catalog::Seq<catalog::File>& files) {
    JsonArray out;
    for (const catalog::File& f : files) out.emplace_back(f.name);
    return out;
}

// Required files go in by name alone, installed or not. Whether editing is supported depends on
// the node types the engine offers, so the caller must have collected those first.
JsonObject preset_card(const catalog::Preset& p, const catalog::NodeTypes& node_types) {
    JsonObject card;
    card["id"] = p.id;
    card["name"] = p.name;
    card["family"] = p.family;
    card["base"] = p.base;
    card["focus"] = p.focus;
    card["description"] = p.description;
    card["loader"] = p.loader;
    card["required_te"] = file_names(p.text_encoders);
    card["required_vae"] = file_names(p.vaes);
    card["supports_edit"] = catalog::supports_edit(p, node_types);
    return card;
}

Json name_or_null(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// The cache key of an analysed preset, built from what the graph is made of: the main files in
// order, the chosen text encoder and VAE, and the number of node classes. With mains a and b, no
// text encoder, VAE v and 900 classes, it is the JSON array of [a, b], null, v and 900. Swapping a
// and b gives another stamp, as the graph is built on the first one.
std::string builtin_stamp(const PresetState& st, std::size_t classes) {
    JsonArray mains;
    for (const auto& m : st.mains) mains.emplace_back(m);
    return dumps(JsonArray{std::move(mains), name_or_null(st.te), name_or_null(st.vae), classes});
}

// Edits parameter records in place, found by their key; entries that are no objects and records
// with other keys stay as they are.
void relabel(JsonArray& params, const std::vector<std::string>& mains) {
    for (Json& p : params) {
        JsonObject* rec = p.if_object();
        if (!rec) continue;
        const std::string key = get_str(*rec, "key");
        if (key == "model") {
            // The choices become the main files found for this preset, replacing whatever options
            // the analysis gave. The record's value is left alone.
            JsonArray options;
            for (const auto& m : mains) options.emplace_back(m);
            (*rec)["options"] = std::move(options);
            (*rec)["label"] = "Версия модели";
        } else if (key == "denoise") {
            (*rec)["label"] = "Сила изменения";
        }
    }
}

}  // namespace

asio::awaitable<JsonArray> WorkflowRegistry::builtin_list() {
    JsonArray out;
    if (!comfy.online()) co_return out;
    // Read once and lent to each preset_state call, so every preset in the list is judged against
    // the same set of files. The local outlives those awaited calls.
    const Installed installed = co_await _installed();
    for (const catalog::Preset& preset : catalog::PRESETS()) {
        const PresetState st = co_await preset_state(preset, &installed);
        if (!st.ready) continue;
        JsonObject entry;
        entry["id"] = "builtin:" + preset.id;
        entry["name"] = preset.name;
        entry["source"] = "builtin";
        entry["kind"] = "img2img";
        entry["ready"] = true;
        entry["missing_nodes"] = false;
        entry["has_prompt"] = true;
        entry["family"] = preset.family;
        entry["focus"] = preset.focus;
        out.emplace_back(std::move(entry));
    }
    co_return out;
}

// Looks up the preset, then returns the cached workflow or builds a new one. Both strings are
// references that are read once the coroutine runs, and wf_id again after suspensions, so the
// caller must keep them alive until it finishes.
asio::awaitable<WorkflowPtr> WorkflowRegistry::_builtin(const std::string& wf_id, const std::string& pid) {
    const auto& presets = catalog::PRESET_BY_ID();
    const auto found = presets.find(pid);
    if (found == presets.end()) throw WorkflowMissing(wf_id);
    const catalog::Preset& preset = *found->second;
    const PresetState st = co_await preset_state(preset);
    // Only a missing main file ends the run here, and mains.front() below relies on it. An absent
    // text encoder or VAE is passed on to build_graph instead.
    if (st.mains.empty()) throw WorkflowInvalid(preset.name + ": модель не установлена — скачайте её в менеджере моделей");
    const auto info_ptr = co_await comfy.object_info();
    // info may refer into *info_ptr, so the pointer stays a local of the coroutine for as long as
    // info is read across the later awaits.
    const JsonObject& info = catalogue_of(*info_ptr);
    std::string stamp = builtin_stamp(st, info.size());
    // A hit skips building and analysis; a differing stamp falls through, and the new result
    // replaces the old entry at the end.
    if (auto it = _cache.find(wf_id); it != _cache.end() && it->second.first == stamp) co_return it->second.second;

    JsonObject prompt = catalog::build_graph(preset, st.mains.front(), st.te.value_or(""), st.vae.value_or(""));
    JsonObject meta;
    meta["promoted"] = JsonArray{};
    meta["missing_types"] = missing_types(prompt, info);
    meta["warnings"] = JsonArray{};
    const JsonArray no_promoted;
    JsonObject schema = analyze::analyze(prompt, info, &no_promoted, &meta);
    const Installed installed = co_await _installed();
    // Anything but an array under "params" is replaced by an empty one. The reference points into
    // schema, and adding keys there can move its members, so both uses of params come before the
    // assignments below.
    JsonArray& params = schema["params"].is_array() ? schema["params"].as_array() : schema["params"].emplace_array();
    append_choosers(params, preset, prompt, installed, index);
    relabel(params, st.mains);
    catalog::NodeTypes node_types;
    for (const auto& entry : info) node_types.emplace(entry.key());
    schema["empty_latent"] = preset.empty_latent;
    const auto folders = co_await comfy.folder_paths();
    schema["control"] = controls::kit_public(preset, installed, node_types, model_paths::preprocessors_dir(folders.get()));
    schema["preset"] = preset_card(preset, node_types);
    // The prompt is moved away here, after the analysis and the choosers have read it. The
    // workflow is const because the cache and the callers share it; a later replacement in the
    // cache leaves earlier holders with theirs.
    auto wf = std::make_shared<const Workflow>(
        Workflow{wf_id, preset.name, "builtin", std::move(prompt), std::move(schema), std::move(meta)});
    _cache[wf_id] = {std::move(stamp), wf};
    co_return wf;
}

}  // namespace velmora::workflows
