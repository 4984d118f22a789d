// Which installed model files serve one built-in preset.
#include "workflows/registry/registry.hpp"

#include "catalog/compat.hpp"
#include "catalog/families.hpp"
#include "catalog/presets.hpp"
#include "catalog/recommend.hpp"
#include "comfy/client/client.hpp"
#include "workflows/registry/name_keys.hpp"

namespace velmora::workflows {

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Takes the first match in the set's own order, so when several installed names fit, the choice
// does not depend on the order the engine listed them in.
template <class Pred>
std::optional<std::string> first_installed(const catalog::NameSet& names, Pred pred) {
    for (const std::string& n : names)
        if (pred(n)) return n;
    return std::nullopt;
}

// Ignores the folder, for names from the catalog or favourites, which may sit in any subfolder
// here. `key` must already be in base_name's form.
std::optional<std::string> by_base(const catalog::NameSet& names, const std::string& key) {
    return first_installed(names, [&](const std::string& n) { return catalog::base_name(n) == key; });
}

// Compares the whole relative path, for index records: "XL\Foo.safetensors" finds
// "xl/foo.safetensors". The engine's spelling is returned, not the record's.
std::optional<std::string> by_path(const catalog::NameSet& names, const std::string& key) {
    return first_installed(names, [&](const std::string& n) { return path_key(n) == key; });
}

// A missing kind reads as an empty set; the static keeps the returned reference valid after the
// call.
const catalog::NameSet& kind(const Installed& inst, std::string_view k) {
    static const catalog::NameSet none;
    const auto it = inst.find(k);
    return it == inst.end() ? none : it->second;
}

bool has_family(const std::vector<std::string>& families, const std::string& family) {
    return contains(families, family);
}

}  // namespace

asio::awaitable<PresetState> WorkflowRegistry::preset_state(const catalog::Preset& preset,
                                                            const Installed* installed) {
    // Declared at coroutine scope because `installed` and the set references taken from it point
    // into this map until the end.
    Installed read;
    if (!installed || installed->empty()) {
        read = co_await _installed();
        installed = &read;
    }
    const bool checkpoint = preset.loader == "checkpoint";
    const catalog::NameSet* loader = &kind(*installed, checkpoint ? "checkpoints" : "unets");
    // With no file of the preset's own kind, the merged "main" set is searched instead.
    if (loader->empty()) loader = &kind(*installed, "main");

    std::vector<std::string> from_index;
    if (index)
        for (const ModelInfo& rec : index->files_for(preset))
            if (auto name = by_path(*loader, path_key(rec.name))) from_index.push_back(*name);

    // The engine's own reading of the machine, so a remote engine is judged by its memory.
    const std::string recommended = catalog::recommend_for_system(preset, comfy.system()).first;
    // Two passes move the recommended variant to the front and keep the rest in catalog order: a,
    // b, c with b recommended becomes b, a, c. `mains` inherits this order.
    std::vector<const catalog::Variant*> variants;
    for (const catalog::Variant& v : preset.variants)
        if (v.id == recommended) variants.push_back(&v);
    for (const catalog::Variant& v : preset.variants)
        if (v.id != recommended) variants.push_back(&v);

    // `mains` runs from the surest match to the loosest: catalog variants, then files the index
    // assigns to the preset, then names that merely look right. Each stage skips names already
    // present.
    PresetState st;
    for (const catalog::Variant* v : variants)
        if (auto name = by_base(*loader, py_lower(v->main.name)); name && !contains(st.mains, *name))
            st.mains.push_back(*name);
    for (const std::string& name : from_index)
        if (!contains(st.mains, name)) st.mains.push_back(name);
    // Both tests must hold here, because the family alone would also admit files belonging to
    // another preset of the same family.
    for (const std::string& name : sorted_lower(*loader)) {
        if (contains(st.mains, name)) continue;
        const std::string key = catalog::base_name(name);
        if (catalog::family_from_text(key) != preset.family) continue;
        if (!catalog::preset_name_matches(preset, key)) continue;
        st.mains.push_back(name);
    }

    // A checkpoint needs no separate parts. Both optionals are given a value, though an empty one,
    // so the `ready` test below counts them as served; leaving them unset would keep the preset
    // from ever being ready.
    if (checkpoint) {
        st.te = st.vae = std::string();
    } else {
        const catalog::NameSet& tes = kind(*installed, "text_encoders");
        const catalog::NameSet& vaes = kind(*installed, "vae");
        // Sources are tried in order: the catalog's files, a favourite that may replace them, then
        // indexed parts and finally file names, the last two only while nothing is set.
        st.te = _pick(preset.text_encoders, tes);
        st.vae = _pick(preset.vaes, vaes);
        if (index) {
            const std::vector<ModelInfo> parts = index->parts();
            if (auto fav = index->get_favorite_part(preset.family, "te")) {
                if (auto name = by_base(tes, catalog::base_name(*fav))) {
                    // Stays unset when the index has no record of the file, so is_te_compatible
                    // can tell "not indexed" from "indexed with no families".
                    std::optional<std::vector<std::string>> families;
                    for (const ModelInfo& rec : parts)
                        if (rec.folder == "text_encoders" && path_key(rec.name) == path_key(*name)) {
                            families = rec.compat_families;
                            break;
                        }
                    if (catalog::is_te_compatible(preset, *name, families)) st.te = name;
                }
            }
            if (auto fav = index->get_favorite_part(preset.family, "vae"))
                if (auto name = by_base(vaes, catalog::base_name(*fav))) st.vae = name;
            // A compatible part the engine does not list makes by_path return nothing, so `te`
            // stays unset and the loop goes on to the next record.
            for (const ModelInfo& rec : parts) {
                if (st.te) break;
                if (rec.folder == "text_encoders" && catalog::is_te_compatible(preset, rec.name, rec.compat_families))
                    st.te = by_path(tes, path_key(rec.name));
            }
            for (const ModelInfo& rec : parts) {
                if (st.vae) break;
                if (rec.folder == "vae" && has_family(rec.compat_families, preset.family))
                    st.vae = by_path(vaes, path_key(rec.name));
            }
        }
        if (!st.te)
            for (const std::string& name : sorted_lower(tes))
                if (catalog::is_te_compatible(preset, name)) {
                    st.te = name;
                    break;
                }
        if (!st.vae)
            for (const std::string& name : sorted_lower(vaes))
                if (has_family(catalog::detect_compat_families("vae", name), preset.family)) {
                    st.vae = name;
                    break;
                }
    }
    // Tests whether the optionals hold a value, not whether their text is non-empty.
    st.ready = !st.mains.empty() && st.te && st.vae;
    co_return st;
}

}  // namespace velmora::workflows
