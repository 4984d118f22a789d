// INTERIM workflow registry, replaced by the workflow-registry subsystem: it
// builds and caches no workflows yet (invalidating has no effect), but tells
// which model files the engine offers and what a built-in model can run with,
// leaving out the choices the model index keeps (favourites and assigned
// files).
#pragma once

#include "catalog/compat.hpp"
#include "catalog/edit_mode.hpp"
#include "catalog/families.hpp"
#include "catalog/recommend.hpp"
#include "comfy/client/client.hpp"
#include "comfy/convert/catalogue.hpp"
#include "core/py.hpp"
#include "core/text.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::config {
struct Settings;
}
namespace velmora::model_index {
class ModelIndex;
}

namespace velmora::workflows {

using Installed = catalog::InstalledMap;

// What a built-in model can run with.
struct PresetState {
    std::vector<std::string> mains;  // usable main files, best first
    std::optional<std::string> te;   // "" for a checkpoint preset; none when missing
    std::optional<std::string> vae;  // likewise
    // True when there is at least one main file and both te and vae hold a value; the empty string
    // of a checkpoint preset counts as one.
    bool ready = false;
};

class WorkflowRegistry {
public:
    // Keeps a reference to the engine client, which must outlive the registry; the settings and
    // the model index are accepted but not used.
    WorkflowRegistry(comfy::ComfyClient& comfy, const config::Settings&, model_index::ModelIndex&)
        : comfy(comfy) {}

    // Empties the cache of the workflow list and analyses.
    void invalidate() {}

    // Loader kind to the file names the engine's loader nodes offer.
    asio::awaitable<Installed> _installed() {
        // The lambda below follows pointers into this catalogue, so it has to stay alive until the
        // last call; the names themselves are copied into the result.
        const auto info = co_await comfy.object_info();
        const auto options = [&](std::string_view cls, std::string_view input) {
            // Each step down to the input may be missing, and then the set stays empty. An engine
            // without one of the loader nodes therefore yields no names for it instead of an
            // error.
            catalog::NameSet names;
            const JsonObject* catalogue = info->if_object();
            const JsonObject* node = catalogue ? get_object(*catalogue, cls) : nullptr;
            const JsonObject* inputs = node ? get_object(*node, "input") : nullptr;
            const JsonObject* required = inputs ? get_object(*inputs, "required") : nullptr;
            const Json* entry = required ? required->if_contains(input) : nullptr;
            const JsonArray* spec = entry ? entry->if_array() : nullptr;
            if (!spec || spec->empty()) return names;
            // Static because opts points to it when the entry has no options object as its second
            // element.
            static const JsonObject none;
            const JsonObject* opts =
                spec->size() > 1 && (*spec)[1].is_object() ? &(*spec)[1].get_object() : &none;
            if (const JsonArray* choices = convert::combo_options((*spec)[0], *opts))
                for (const Json& c : *choices)
                    names.insert(c.is_string() ? std::string(c.as_string()) : py_str(c));
            return names;
        };
        // Merges the names of a plain loader and its GGUF counterpart; a name offered by both
        // appears once, since the result is a set.
        const auto both = [](catalog::NameSet a, const catalog::NameSet& b) {
            a.insert(b.begin(), b.end());
            return a;
        };
        Installed m;
        m["controlnet"] = options("ControlNetLoader", "control_net_name");
        m["model_patches"] = options("ModelPatchLoader", "name");
        m["loras"] = options("LoraLoaderModelOnly", "lora_name");
        m["text_encoders"] = both(options("CLIPLoader", "clip_name"), options("CLIPLoaderGGUF", "clip_name"));
        m["vae"] = options("VAELoader", "vae_name");
        m["checkpoints"] = options("CheckpointLoaderSimple", "ckpt_name");
        m["unets"] = both(options("UNETLoader", "unet_name"), options("UnetLoaderGGUF", "unet_name"));
        // Built from two entries of the same map, so it must come after both are filled.
        m["main"] = both(m["unets"], m["checkpoints"]);
        co_return m;
    }

    // `installed` null or empty: read here.
    asio::awaitable<PresetState> preset_state(const catalog::Preset& preset,
                                              const Installed* installed = nullptr) {
        // Declared at this level so that the pointer set below stays valid for the rest of the
        // coroutine. A map passed in by the caller must likewise live until the coroutine has
        // finished.
        Installed read;
        if (!installed || installed->empty()) {
            read = co_await _installed();
            installed = &read;
        }
        // Returns a reference into the map, or a shared empty set for an absent kind, so callers
        // need no check of their own.
        const auto kind = [&](const std::string& k) -> const catalog::NameSet& {
            static const catalog::NameSet none;
            const auto it = installed->find(k);
            return it == installed->end() ? none : it->second;
        };
        PresetState st;
        // When the loader's own kind is empty, the wider "main" set is used. With a map from
        // _installed() that has no unets, a "unet" preset is thus matched against the checkpoints.
        const catalog::NameSet* candidates = &kind(preset.loader == "checkpoint" ? "checkpoints" : "unets");
        if (candidates->empty()) candidates = &kind("main");
        // Keeps the first occurrence of a name, so the order of the calls is the ranking and a
        // later, weaker match cannot move a file.
        const auto add = [&](const std::string& name) {
            if (std::find(st.mains.begin(), st.mains.end(), name) == st.mains.end()) st.mains.push_back(name);
        };
        const Json& system = comfy.system();
        const Json devices = system.is_object() && system.get_object().contains("devices")
                                 ? system.get_object().at("devices")
                                 : Json(nullptr);
        // The recommended variant goes first and the others follow in catalogue order: with a, b,
        // c and b recommended, the order is b, a, c.
        const std::string rec = catalog::recommend_variant(preset, devices).first;
        std::vector<const catalog::Variant*> order;
        for (const auto& v : preset.variants)
            if (v.id == rec) order.push_back(&v);
        for (const auto& v : preset.variants)
            if (v.id != rec) order.push_back(&v);
        // The variants are the outer loop, so the rank of a variant decides before the order of
        // the file names does.
        for (const catalog::Variant* v : order)
            for (const std::string& c : *candidates)
                if (catalog::base_name(c) == py_lower(v->main.name)) add(c);
        // Files that are no exact variant but whose name points to both the family and the preset.
        // They are added after the exact matches, and add() drops those already listed.
        std::vector<std::string> hinted;
        for (const std::string& c : *candidates) {
            const std::string base = catalog::base_name(c);
            if (catalog::family_from_text(base) == preset.family &&
                catalog::preset_name_matches(preset, base))
                hinted.push_back(c);
        }
        // Ignores letter case; names that differ only in case keep the order of the set.
        std::stable_sort(hinted.begin(), hinted.end(), [](const std::string& a, const std::string& b) {
            return py_lower(a) < py_lower(b);
        });
        for (const std::string& c : hinted) add(c);

        if (preset.loader != "unet") {
            // Empty strings and not empty optionals: an empty optional means a missing file and
            // would keep the preset from being ready.
            st.te = st.vae = "";
        } else {
            st.te = _pick(preset.text_encoders, kind("text_encoders"));
            st.vae = _pick(preset.vaes, kind("vae"));
            // Without a catalogue VAE, the first installed one whose detected families include the
            // preset's is taken. The names are sorted first, so the same set of files gives the
            // same choice. The text encoder has no such fallback and stays missing.
            if (!st.vae) {
                std::vector<std::string> vaes(kind("vae").begin(), kind("vae").end());
                std::stable_sort(vaes.begin(), vaes.end(), [](const std::string& a, const std::string& b) {
                    return py_lower(a) < py_lower(b);
                });
                for (const std::string& v : vaes) {
                    const auto fams = catalog::detect_compat_families("vae", v);
                    if (std::find(fams.begin(), fams.end(), preset.family) != fams.end()) {
                        st.vae = v;
                        break;
                    }
                }
            }
        }
        st.ready = !st.mains.empty() && st.te && st.vae;
        co_return st;
    }

    // The engine name of the first catalog file installed in any subfolder
    // and letter case; none when none is.
    static std::optional<std::string> _pick(const catalog::Seq<catalog::File>& files,
                                            const catalog::NameSet& installed) {
        // The catalogue order decides, not the order of the installed names: if files B and A are
        // listed in that order and both are installed, B is picked.
        for (const catalog::File& f : files)
            for (const std::string& name : installed)
                if (catalog::base_name(name) == py_lower(f.name)) return name;
        return std::nullopt;
    }

    comfy::ComfyClient& comfy;
};

}  // namespace velmora::workflows
