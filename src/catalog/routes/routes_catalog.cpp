// GET /api/catalog: every built-in model with its install state, download
// needs, memory fit and recommendation, the leftover partial downloads and
// the GPU. The answer is kept while the engine's connection, node catalogue
// and system record, the index revision, the active downloads and the token
// presence stay the same; only the download list and the scanning flag are
// read anew for every answer.
#include "catalog/families.hpp"
#include "catalog/gpu.hpp"
#include "catalog/presets.hpp"
#include "catalog/recommend.hpp"
#include "catalog/routes/routes_internal.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "controls/kit_public.hpp"
#include "downloads/downloads.hpp"
#include "downloads/part_scan.hpp"
#include "model_index/model_index.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/loop.hpp"
#include "workflows/registry/registry.hpp"

#include <algorithm>
#include <memory>
#include <set>

namespace velmora::catalog::detail {
namespace {

// The size is the catalog record's figure, not one measured on disk. The install flag depends on
// the base name alone, so a copy in another folder or in other letter case counts.
JsonObject part_entry(const File& f, const NameSet& have) {
    JsonObject o;
    o["name"] = f.name;
    o["size"] = f.size;
    o["installed"] = is_installed(f, have);
    return o;
}

JsonArray part_entries(const Seq<File>& files, const NameSet& have) {
    JsonArray out;
    for (const File& f : files) out.emplace_back(part_entry(f, have));
    return out;
}

// Scans the name table for an exact id. An id without an entry is returned unchanged, so the
// listing's family_name falls back to the raw id.
std::string family_name(const std::string& family) {
    for (const auto& [id, name] : FAMILY_NAMES())
        if (id == family) return name;
    return family;
}

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// What the listing needs of the engine for one computation.
struct Context {
    // All members but ram_gb are references to locals of get_catalog. Those locals must be
    // declared before the context and left unchanged while presets are built, because the context
    // stays in use across the waits of that loop.
    const InstalledMap& installed;
    const NameSet& have;
    const NodeTypes& node_types;
    const std::optional<std::filesystem::path>& ckpts_dir;
    const Json& devices;
    double ram_gb;
};

// Adds up what choosing this build would still download. For a UNet preset with a missing main
// file of 6000 bytes, no text encoder found, a first listed encoder of 2000 bytes also missing,
// and a VAE present, download_size is 8000 and missing holds two entries.
JsonObject variant_entry(const Preset& p, const Variant& v, const workflows::PresetState& st,
                         const Context& c) {
    // These are pointers into the preset and variant, so nothing is copied; they need not outlive
    // this call.
    std::vector<const File*> need{&v.main};
    if (p.loader == "unet") {
        // Only the first listed encoder and VAE are candidates, the same choice files_to_install
        // makes. Change both together, or the size shown will differ from what an install queues.
        if (!st.te && !p.text_encoders.empty()) need.push_back(&p.text_encoders[0]);
        if (!st.vae && !p.vaes.empty()) need.push_back(&p.vaes[0]);
    }
    JsonArray missing;
    std::int64_t download_size = 0;
    for (const File* f : need) {
        if (is_installed(*f, c.have)) continue;
        download_size += f->size;
        missing.emplace_back(JsonObject{{"name", f->name}, {"folder", f->folder}, {"size", f->size}});
    }
    JsonObject o;
    o["id"] = v.id;
    o["label"] = v.label;
    o["note"] = v.note;
    o["file"] = v.main.name;
    o["size"] = v.main.size;
    o["installed"] = is_installed(v.main, c.have);
    o["gated"] = v.main.gated;
    o["download_size"] = download_size;
    o["missing"] = std::move(missing);
    // The memory check's members are merged flat into the variant object. This runs last, so a
    // member with the same key as one set above would replace it.
    for (auto& m : variant_vram_check(p, v, c.devices, c.ram_gb).to_json()) o[m.key()] = std::move(m.value());
    return o;
}

JsonObject preset_entry(const Preset& p, const workflows::PresetState& st, const Context& c) {
    JsonObject o;
    o["control"] = controls::kit_public(p, c.installed, c.node_types, c.ckpts_dir);
    o["id"] = p.id;
    o["name"] = p.name;
    o["family"] = p.family;
    o["family_name"] = family_name(p.family);
    o["description"] = p.description;
    o["focus"] = p.focus;
    o["ready"] = st.ready;
    JsonArray files;
    for (const auto& m : st.mains) files.emplace_back(m);
    o["files"] = std::move(files);
    o["loader"] = p.loader;
    // No recommendation is a normal result. The three members are then still written, as two empty
    // texts and a null, so a client finds the same keys for every preset.
    const auto chosen = recommended(p, c.devices, c.ram_gb);
    o["recommended_variant"] = chosen ? chosen->variant : "";
    o["recommended_reason"] = chosen ? chosen->reason.text() : "";
    o["recommended_reason_data"] = chosen ? Json(chosen->reason.to_json()) : Json(nullptr);
    o["required_te"] = part_entries(p.text_encoders, c.have);
    o["required_vae"] = part_entries(p.vaes, c.have);
    o["text_encoder"] = optional_text(st.te);
    o["vae"] = optional_text(st.vae);
    JsonArray variants;
    for (const Variant& v : p.variants) variants.emplace_back(variant_entry(p, v, st, c));
    o["variants"] = std::move(variants);
    o["styles"] = part_entries(p.style_loras, c.have);
    o["settings"] = JsonObject{{"steps", p.steps},
                               {"cfg", p.cfg},
                               {"sampler", p.sampler},
                               {"scheduler", p.scheduler},
                               {"base", p.base}};
    o["workflow_id"] = "builtin:" + p.id;
    return o;
}

// The memo's text followed by the members that are always current.
net::Response answer(const std::string& head, const CatalogRoutesDeps& d) {
    // The head ends after its last member with no closing brace, so a comma can follow directly. A
    // head ending in "has_civitai_token":false continues with ,"downloads":... and
    // ,"scanning":false}, and that last piece closes the object.
    std::string body = head;
    body += ",\"downloads\":";
    body += dumps_compact(d.downloads.public_());
    body += d.index.scanning ? ",\"scanning\":true}" : ",\"scanning\":false}";
    return net::Response::bytes(std::move(body), "application/json");
}

// Compares cheap values instead of the data behind them. For tokens only presence counts, so
// replacing one non-empty token with another keeps the stored answer.
CatalogMemo::Key current_key(const CatalogRoutesDeps& d) {
    const comfy::ComfyClient& comfy = d.comfy;
    CatalogMemo::Key key;
    key.online = comfy.online();
    key.index_revision = d.index.revision;
    key.object_info_revision = comfy.object_info_revision();
    key.system_revision = comfy.system_revision();
    for (const auto& item : d.downloads.items)
        if (item->active()) key.active_downloads.push_back(item->key);
    // Sorting makes the comparison independent of queue order: b queued before a gives the same
    // key as a before b. A download that stops being active drops out and so forces a new
    // computation.
    std::sort(key.active_downloads.begin(), key.active_downloads.end());
    key.has_hf_token = !d.settings.hf_token.empty();
    key.has_civitai_token = !d.settings.civitai_token.empty();
    return key;
}

}  // namespace

// Needed when something changes that the key does not cover. Deleting a leftover file alters the
// partials list but none of the key's values, so downloads_delete_part calls this.
void _invalidate_catalog_cache(CatalogMemo& memo) {
    memo.entry.reset();
}

RouteResult get_catalog(net::Request&, const CatalogRoutesDeps& d, CatalogMemo& memo) {
    comfy::ComfyClient& comfy = d.comfy;
    // Everything the memo is keyed on is read before the first suspension.
    CatalogMemo::Key key = current_key(d);
    // Taken once, so every branch below agrees on the connection state even if it changes during a
    // wait.
    const bool online = key.online;
    // A copy, because the engine's record may be replaced while this coroutine is suspended;
    // devices, RAM and GPU must all come from the same record.
    const Json sys_dict = comfy.system().is_object() ? comfy.system() : Json(nullptr);
    if (memo.entry && memo.entry->key == key) co_return answer(memo.entry->head, d);

    InstalledMap installed;
    if (online)
        installed = co_await d.workflows._installed();
    else
        installed = {{"text_encoders", {}}, {"vae", {}}, {"main", {}}};
    // Offline, the three kinds are empty lists, so this set is empty and every file is reported as
    // not installed.
    const NameSet have = have_names(installed);
    // Starts as an empty object rather than null, because the code below dereferences it in the
    // offline case too.
    std::shared_ptr<const JsonObject> folders = std::make_shared<const JsonObject>();
    if (online) folders = co_await comfy.folder_paths();
    const auto ckpts_dir = model_paths::preprocessors_dir(folders.get());
    NodeTypes node_types;
    if (online) {
        const auto info = co_await comfy.object_info();
        if (const JsonObject* catalogue = info->if_object())
            for (const auto& m : *catalogue) node_types.emplace(m.key());
    }
    const bool has_system = sys_dict.is_object() && !sys_dict.get_object().empty();
    // The contains test must come before at(), which fails on a missing key. Without a usable
    // record, devices stays null.
    const Json devices =
        has_system && sys_dict.get_object().contains("devices") ? sys_dict.at("devices") : Json();
    const double ram_gb = system_ram_gb(sys_dict);
    const Context context{installed, have, node_types, ckpts_dir, devices, ram_gb};

    JsonArray presets;
    // Presets are handled one after another, in table order. Each state is judged against the same
    // installed map, so all entries describe one moment of the index.
    for (const Preset& p : PRESETS()) {
        workflows::PresetState st;
        if (online) st = co_await d.workflows.preset_state(p, &installed);
        presets.emplace_back(preset_entry(p, st, context));
    }

    JsonArray partials;
    // An empty folder map, as when offline, leaves no directory to scan, so partials is an empty
    // array.
    if (!folders->empty()) {
        // Copies made for this request; the worker reads nothing else.
        const std::set<std::string> active(key.active_downloads.begin(), key.active_downloads.end());
        // Control-kit files are passed along so that their leftovers can be matched as well;
        // downloads_resume_part hands over the same list when it looks up a source.
        const std::vector<File> extra = kit_files();
        const auto found =
            co_await net::run_blocking([&] { return downloads::scan_part_files(*folders, active, &extra); });
        for (const downloads::PartFile& p : found) partials.emplace_back(downloads::public_record(p));
    }

    const auto gpu = gpu_info(devices, sys_dict);
    JsonObject payload;
    payload["presets"] = std::move(presets);
    payload["partials"] = std::move(partials);
    payload["gpu"] = gpu ? Json(gpu->to_json()) : Json(nullptr);
    payload["has_hf_token"] = !d.settings.hf_token.empty();
    payload["has_civitai_token"] = !d.settings.civitai_token.empty();
    std::string head = dumps_compact(payload);
    // Drops the closing brace so that answer() can append. This relies on the payload having
    // members: an empty object would leave a lone opening brace before the comma.
    head.pop_back();
    // Stored under the key read at the start. If a revision moved during the waits, the next
    // request builds a different key and computes again. The key is moved from here, so it must
    // not be used below.
    memo.entry = CatalogMemo::Entry{std::move(key), std::move(head)};
    co_return answer(memo.entry->head, d);
}

}  // namespace velmora::catalog::detail
