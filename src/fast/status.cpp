// The status record of the fast-mode panel and the resolution of the model
// files a fast-mode graph loads.
#include "fast/engine_facts.hpp"
#include "fast/fast_ai.hpp"

#include "comfy/client/client.hpp"
#include "core/py.hpp"

#include <algorithm>

namespace velmora::fast {

namespace {

// Exact match only. Settings hold JSON that may be null or of another type, and such a value is
// simply not in the list.
bool contains(const std::vector<std::string>& list, const Json& value) {
    return value.is_string() && std::find(list.begin(), list.end(), value.get_string()) != list.end();
}

JsonArray texts(const std::vector<std::string>& list) {
    JsonArray out;
    for (const auto& s : list) out.emplace_back(s);
    return out;
}

// Whether the first folder of any kind exists here: the engine's model
// folders are then on this PC.
bool folders_local(const JsonObject& folders) {
    // Looks at the first folder of each kind and stops at the first that exists. The error code
    // form makes an unreadable path count as absent instead of throwing.
    for (const auto& [kind, entry] : folders) {
        const auto dirs = folder_dirs(entry);
        std::error_code ec;
        if (!dirs.empty() && std::filesystem::exists(dirs.front(), ec)) return true;
    }
    return false;
}

// Describes a preset by the files it would load under the current settings, and tells whether
// those are installed.
JsonObject preset_row(const Preset& p, const FastSettings& settings, const Options& o, bool taesd) {
    const bool current = settings.preset.is_string() && settings.preset.get_string() == p.id;
    // The user's checkpoint matters only to the preset in use; other rows are shown with their own
    // files.
    const Json custom = p.custom_checkpoint && current ? settings.checkpoint : Json(nullptr);
    std::vector<const ModelFile*> files;
    // Counts only while the engine lists that checkpoint. Otherwise the preset's own file is shown
    // as needed, as _resolve() would fall back to it.
    const bool own_ckpt =
        custom.is_string() && !custom.get_string().empty() && contains(o.checkpoints, custom);
    if (!own_ckpt) files.push_back(find_file(p.checkpoint));
    if (p.lora) files.push_back(find_file(*p.lora));
    // The TAESD files are listed for each preset, but both take their installed state from the
    // single `taesd` flag and neither holds back `ready`.
    files.push_back(find_file("taesd_dec"));
    files.push_back(find_file("taesd_enc"));
    JsonArray rows;
    bool ready = true;
    for (const ModelFile* f : files) {
        const std::string name(f->name);
        bool installed = taesd;
        if (f->folder != "vae_approx")
            installed = FastAI::_has(f->folder == "checkpoints" ? o.checkpoints : o.loras, name).has_value();
        if (f->folder != "vae_approx" && !installed) ready = false;
        JsonObject row;
        row["key"] = f->key;
        row["name"] = f->name;
        row["folder"] = f->folder;
        row["size"] = f->size;
        row["license"] = f->license;
        row["installed"] = installed;
        rows.push_back(std::move(row));
    }
    JsonObject out;
    out["id"] = p.id;
    out["name"] = p.name;
    out["description"] = p.description;
    out["files"] = std::move(rows);
    out["ready"] = ready;
    out["custom_checkpoint"] = p.custom_checkpoint;
    return out;
}

}  // namespace

// Gathers the record from the engine's lists, the settings, the running downloads and the last
// frame time.
asio::awaitable<JsonObject> FastAI::status() {
    const JsonObject tier = tier_for(first_vram(comfy.system()));
    const bool online = comfy.online();
    // Offline, both stay empty: the model lists come out empty, and "local" and "taesd" false,
    // without an error.
    Options o;
    JsonObject folders;
    if (online) {
        o = co_await _options();
        folders = *co_await comfy.folder_paths();
    }
    const bool taesd = std::find(o.vae.begin(), o.vae.end(), "taesd") != o.vae.end();
    JsonArray presets;
    for (const auto& p : PRESETS) presets.push_back(preset_row(p, settings, o, taesd));
    JsonArray dls;
    for (const auto& d : downloads) dls.push_back(d.to_json());
    JsonObject out;
    out["online"] = online;
    out["local"] = folders_local(folders);
    // The system record is consulted for this only while the engine is online.
    out["dynamic_vram"] = online && dynamic_vram(comfy.system());
    out["tier"] = tier;
    out["settings"] = settings.to_json();
    out["presets"] = std::move(presets);
    out["checkpoints"] = texts(o.checkpoints);
    out["loras"] = texts(o.loras);
    out["taesd"] = taesd;
    out["downloads"] = std::move(dls);
    out["live_ms"] = last_live_ms ? Json(*last_live_ms) : Json(nullptr);
    co_return out;
}

// Turns the settings into file names the engine knows, asking for its lists on each call so that a
// file installed meanwhile is found. Sketches and warm-up start here.
asio::awaitable<Resolution> FastAI::_resolve() {
    Resolution r;
    const Preset& preset = preset_or_default(settings.preset.is_string() ? settings.preset.get_string() : "");
    r.preset = &preset;
    const Options o = co_await _options();
    // A user's checkpoint that is no longer listed is passed over quietly in favour of the
    // preset's own file.
    if (preset.custom_checkpoint && contains(o.checkpoints, settings.checkpoint)) {
        r.ckpt = std::string(settings.checkpoint.get_string());
    } else {
        const std::string name(find_file(preset.checkpoint)->name);
        const auto found = _has(o.checkpoints, name);
        // The error carries the file name, which the routes put in their refusal.
        if (!found) throw FastError(MODEL_NOT_INSTALLED, name);
        r.ckpt = *found;
    }
    if (preset.lora) {
        const std::string name(find_file(*preset.lora)->name);
        r.lora_name = _has(o.loras, name);
        // A preset cannot do without its own LoRA, so a missing one is an error, unlike the
        // optional style LoRA below.
        if (!r.lora_name) throw FastError(LORA_NOT_INSTALLED, name);
    }
    const Json& style = settings.style_lora;
    // The style LoRA is left out, with no error, when it is unset, not listed by the engine, or
    // the preset is a turbo one.
    if (style.is_string() && !style.get_string().empty() && contains(o.loras, style) && !preset.turbo)
        r.extra_lora = std::make_pair(std::string(style.get_string()), py_float(settings.style_strength));
    // A missing TAESD decoder is no failure either; the flag just tells the graph builder whether
    // it is there.
    r.taesd = std::find(o.vae.begin(), o.vae.end(), "taesd") != o.vae.end();
    co_return r;
}

}  // namespace velmora::fast
