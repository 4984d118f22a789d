// Taking a generate request apart: the payload, the workflow, the canvas
// pictures with their masks, the control pictures, the model files the
// control units and the edit mode need, the style phrases and the count.
#include "jobs/routes/generate_prepared.hpp"

#include "catalog/presets.hpp"
#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "config/settings.hpp"
#include "controls/apply.hpp"
#include "controls/cache.hpp"
#include "controls/kits.hpp"
#include "controls/preprocessors.hpp"
#include "controls/refs.hpp"
#include "controls/refusals.hpp"
#include "core/file_digest.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"
#include "image/compose_input.hpp"
#include "image/image_decode.hpp"
#include "jobs/routes/refusals.hpp"
#include "library/routes/refusals.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "prompt/prompt.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace velmora::jobs::detail {

namespace {

// A unit without the field counts as enabled; only a present value that is falsy, such as false or
// 0, switches it off.
bool unit_enabled(const JsonObject& u) {
    const Json* e = u.if_contains("enabled");
    return !e || truthy(*e);
}

// On by default like unit_enabled. upload_controls writes false here once a finished map has been
// sent, and fetch_control_files then asks for no preprocessor weights for that unit.
bool unit_preprocess(const JsonObject& u) {
    const Json* e = u.if_contains("preprocess");
    return !e || truthy(*e);
}

// Absent and null both give an empty type, which fetch_control_files reads as the kit's first
// type.
std::string unit_type(const JsonObject& u) {
    const Json* t = u.if_contains("type");
    if (!t || t->is_null()) return "";
    return t->is_string() ? std::string(t->as_string()) : py_str(*t);
}

// An absent or null strength is 0.7, and a value py_float cannot convert refuses the request. The
// range isn't checked here; callers compare the result with their own thresholds.
double unit_strength(const JsonObject& u) {
    const Json* s = u.if_contains("strength");
    if (!s || s->is_null()) return 0.7;
    try {
        return py_float(*s);
    } catch (const std::exception&) {
        throw net::HttpError(INVALID_PAYLOAD);
    }
}

// Returns a reference into the unit, or to one static null, so the result must not outlive `u`.
const Json& unit_custom(const JsonObject& u) {
    static const Json none;
    const Json* c = u.if_contains("preprocessor");
    return c ? *c : none;
}

// A folder the engine doesn't list is treated as an empty one, so its files count as not
// installed.
const catalog::NameSet& kind_of(const workflows::Installed& inst, std::string_view k) {
    static const catalog::NameSet none;
    const auto it = inst.find(k);
    return it == inst.end() ? none : it->second;
}

// Folder and file name joined by a slash, the key under which fetch waits for a download.
std::string model_key(const catalog::File& f) {
    return f.folder + "/" + f.name;
}

// One LoRA may be installed under several names; a single match is enough.
bool alias_installed(const catalog::NameSet& aliases, const workflows::Installed& inst) {
    for (const std::string& a : aliases)
        if (controls::_resolve_file(a, kind_of(inst, "loras"))) return true;
    return false;
}

// Compares names only, so two files of the same name in different folders count as one.
bool listed(const std::vector<catalog::File>& files, const std::string& name) {
    for (const auto& f : files)
        if (f.name == name) return true;
    return false;
}

// Queues `files` and waits for them, at most deps.download_wait; refuses
// with `refusal` and the reason when a download failed, was cancelled or
// did not finish in time.
asio::awaitable<void> fetch(const JobRoutesDeps& deps, const std::vector<catalog::File>& files,
                            const std::string& group, const net::Refusal& refusal) {
    // The downloads are queued before the wait begins. Running out of time is turned into a failed
    // result, so it takes the same refusal path as a failed download; nothing here withdraws the
    // queued files.
    deps.add_downloads(files, group);
    std::vector<std::string> keys;
    for (const auto& f : files) keys.push_back(model_key(f));
    WaitResult r;
    try {
        r = co_await net::with_timeout(deps.wait_keys(std::move(keys)), deps.download_wait);
    } catch (const net::TimeoutError&) {
        r = {false, std::string("загрузка не завершилась за отведённое время")};
    }
    if (!r.first) throw net::HttpError(refusal, {r.second.value_or("error")});
}

// Composes a picture on the worker pool; bytes that are no picture: 415.
asio::awaitable<std::string> compose(std::string image, std::optional<std::string> mask) {
    try {
        // The lambda refers to the coroutine's own parameters, which stay alive because the
        // coroutine is suspended until the worker is done.
        std::string png = co_await net::run_blocking([&] { return image::_compose_input(image, mask); });
        co_return png;
    } catch (const image::ImageError&) {
        throw net::HttpError(library::NOT_AN_IMAGE);
    }
}

asio::awaitable<std::string> read_part(const net::FormPart& part) {
    std::string bytes = co_await net::run_blocking([&] { return part.bytes(); });
    co_return bytes;
}

JsonObject read_payload(const net::Form& form) {
    const net::FormPart* field = form.get("payload");
    // The payload may arrive as a text field or as a file part. A missing or empty one is read as
    // {}, leaving the later steps to decide what they lack.
    std::string text = field ? (field->is_file() ? field->bytes() : field->text()) : "";
    if (text.empty()) text = "{}";
    Json payload;
    try {
        payload = parse(text);
    } catch (const JsonError&) {
        throw net::HttpError(INVALID_PAYLOAD);
    }
    // Valid JSON of another kind, such as [1], is refused like broken JSON.
    if (!payload.is_object()) throw net::HttpError(INVALID_PAYLOAD);
    return std::move(payload.as_object());
}

// Handles the workflow's picture slots one by one: read, measure, join with the mask, upload. A
// refusal at the second slot therefore comes after the first picture has been uploaded.
asio::awaitable<void> upload_slots(Prepared& in, const net::Form& form, const JobRoutesDeps& deps) {
    const JsonArray* slots = get_array(in.wf->schema, "images");
    if (!slots) co_return;
    for (const Json& s : *slots) {
        const JsonObject* slot = s.if_object();
        if (!slot) continue;
        const std::string key = get_str(*slot, "key");
        const net::FormPart* f = form.get(key);
        if (!f || !f->is_file()) throw net::HttpError(SLOT_WITHOUT_IMAGE, {get_str(*slot, "label")}, key);
        std::string picture = co_await read_part(*f);
        // A failed decode only leaves the size unknown; whether the bytes are refused as a picture
        // is decided by compose below.
        const auto px = co_await net::run_blocking([&]() -> std::optional<std::int64_t> {
            try {
                const auto img = image::Image::decode_view(picture, false);
                return std::int64_t(img.width()) * img.height();
            } catch (const image::ImageError&) {
                return std::nullopt;
            }
        });
        // The largest slot counts: 512x512 and 1024x1024 give 1048576. The width is widened to 64
        // bits before multiplying, so the product doesn't overflow an int.
        if (px) in.canvas_px = std::max(in.canvas_px.value_or(0), *px);
        std::optional<std::string> mask;
        // Masks are found by the slot's node and not by its key: node "12" looks for the part
        // "mask:12".
        if (const net::FormPart* mf = form.get("mask:" + get_str(*slot, "node")); mf && mf->is_file())
            mask = co_await read_part(*mf);
        // The first non-empty mask of all slots is kept; later ones still go into their own
        // pictures.
        if (mask && !mask->empty() && !in.gen_mask) in.gen_mask = mask;
        std::string data = co_await compose(std::move(picture), mask);
        // The random name keeps uploads of different requests from replacing each other on the
        // engine.
        in.uploaded[key] =
            co_await deps.comfy.upload_image(std::move(data), "velmora_" + random_hex(10) + ".png");
    }
}

// Uploads the composed control pictures; a picture whose preprocessed map
// is in the preview cache goes as that map, with its unit's preprocessing off.
asio::awaitable<void> upload_controls(Prepared& in, const JobRoutesDeps& deps) {
    // control_raw is keyed by the unit's position and has gaps: units that came without a picture
    // have no entry and get no upload.
    for (const auto& raw : in.control_raw) {
        const std::size_t i = raw.first;
        const std::string& composed = raw.second;
        JsonObject& u = in.effective_units[i].as_object();
        if (unit_enabled(u) && unit_preprocess(u)) {
            if (auto pre = controls::resolve_preprocessor(unit_type(u), unit_custom(u), in.node_types)) {
                // The key is made from the composed picture together with the preprocessor's class
                // and inputs, so a change of any of them looks for a different map.
                const std::string cache_key =
                    controls::_cn_pre_cache_key(composed, pre->cls, pre->inputs).second;
                const std::filesystem::path data_dir = deps.settings.data_dir();
                std::optional<std::string> map = co_await net::run_blocking(
                    [&data_dir, &cache_key] { return controls::_read_cached_preview(data_dir, cache_key); });
                if (map) {
                    in.control_images[std::to_string(i)] = co_await deps.comfy.upload_image(
                        std::move(*map), "velmora_cn_map_" + cache_key + ".png");
                    // The uploaded picture is already the map. Left on, preprocessing would be
                    // applied to it a second time.
                    u["preprocess"] = false;
                    continue;
                }
            }
        }
        // Named by the first 16 hex digits of the content's digest, so the same picture gets the
        // same name again. The bytes are copied, not moved, because mix_style_phrases still reads
        // control_raw.
        const std::string img_hash = sha256_hex(composed).substr(0, 16);
        in.control_images[std::to_string(i)] =
            co_await deps.comfy.upload_image(composed, "velmora_cn_" + img_hash + ".png");
    }
}

// Works in two rounds: first the weights of the preprocessors still needed, then the control
// models of the preset's kit. It must follow upload_controls, which switches off preprocessing for
// cached maps.
asio::awaitable<void> fetch_control_files(Prepared& in, const JobRoutesDeps& deps) {
    const auto folders = co_await deps.comfy.folder_paths();
    const auto ckpts_dir = model_paths::preprocessors_dir(folders.get());
    // The weight check stats files and lists hub snapshots.
    const std::vector<catalog::File> missing_pre = co_await net::run_blocking([&] {
        std::vector<catalog::File> missing;
        for (const Json& uj : in.effective_units) {
            const JsonObject& u = uj.as_object();
            if (!unit_enabled(u) || !unit_preprocess(u)) continue;
            const auto pre = controls::resolve_preprocessor(unit_type(u), unit_custom(u), in.node_types);
            if (!pre) continue;
            // Units sharing a preprocessor would list its files twice, hence the check by name.
            for (const catalog::File& f : controls::preprocessor_missing_files(pre->cls, ckpts_dir))
                if (!listed(missing, f.name)) missing.push_back(f);
        }
        return missing;
    });
    if (!missing_pre.empty())
        co_await fetch(deps, missing_pre, "preprocessor:auto", controls::PREPROCESSOR_DOWNLOAD_FAILED);

    // Without a kit for the preset there are no control models to look for, and only the
    // preprocessor weights are fetched.
    const auto kit = controls::kit_for(*in.preset);
    if (!kit) co_return;
    std::vector<catalog::File> missing_cn;
    for (const Json& uj : in.effective_units) {
        const JsonObject& u = uj.as_object();
        if (!unit_enabled(u)) continue;
        std::string ctype = unit_type(u);
        if (ctype.empty() && !kit->types.empty()) ctype = kit->types.front();
        // Here a style reference works through a LoRA instead of a control model, so it skips the
        // kit lookup. A strength of 0.001 or less needs no file at all.
        if (kit->method == "krea2" && ctype == "style_ref") {
            if (unit_strength(u) <= 0.001) continue;
            const catalog::File& lora = catalog::KREA2_STYLE_REF_LORA();
            if (!alias_installed(catalog::KREA2_STYLE_REF_ALIASES(), in.control_installed) &&
                !listed(missing_cn, lora.name))
                missing_cn.push_back(lora);
            continue;
        }
        // No file for the type means nothing to fetch. An installed file is matched through
        // _resolve_file within its own folder.
        const auto f = kit->file_for(ctype);
        if (f && !listed(missing_cn, f->name) &&
            !controls::_resolve_file(f->name, kind_of(in.control_installed, f->folder)))
            missing_cn.push_back(*f);
    }
    if (missing_cn.empty()) co_return;
    co_await fetch(deps, missing_cn, "control:" + kit->family, CONTROLNET_DOWNLOAD_FAILED);
    // The earlier listing was taken before the download, so it is read again for the new files to
    // be found.
    in.control_installed = co_await deps.workflows._installed();
}

asio::awaitable<void> mix_style_phrases(Prepared& in, const JobRoutesDeps& deps) {
    const auto kit = controls::kit_for(*in.preset);
    if (!kit || kit->method != "krea2") co_return;
    std::vector<std::pair<std::size_t, double>> active;
    // Takes the first two qualifying units in list order, not the strongest: strengths 0.1, 0.4,
    // 0.7 and 0.9 give 0.4 and 0.7. Disabled or weak units don't use up a place.
    for (std::size_t i = 0; i < in.effective_units.size() && active.size() < 2; ++i) {
        const JsonObject& u = in.effective_units[i].as_object();
        if (!unit_enabled(u) || unit_type(u) != "style_ref") continue;
        // The description needs both the composed bytes and the uploaded name, so a unit without a
        // picture is passed over.
        if (!in.control_images.contains(std::to_string(i)) || !in.control_raw.count(i)) continue;
        // This threshold is higher than the one for fetching the LoRA: a unit at 0.1 still gets
        // its file but adds no words to the prompt.
        if (const double s = unit_strength(u); s >= 0.15) active.emplace_back(i, s);
    }
    std::vector<std::pair<std::string, double>> descs;
    for (const auto& unit : active) {
        const std::size_t i = unit.first;
        std::string desc = co_await prompt::_describe_style_ref(
            deps.prompt, in.control_raw.at(i),
            std::string(in.control_images.at(std::to_string(i)).as_string()),
            in.node_types ? &*in.node_types : nullptr);
        if (!desc.empty()) descs.emplace_back(std::move(desc), unit.second);
    }
    // If every description came back empty, the prompt stays exactly as the user sent it.
    if (!descs.empty()) in.values["prompt"] = prompt::_mix_style_prompt(get_str(in.values, "prompt"), descs);
}

// An absent, null or zero count means 1. Other numbers are brought into range, so 40 becomes
// MAX_BATCH and -3 becomes 1, while a value that py_int cannot convert is refused.
int read_count(const JsonObject& payload) {
    const Json* c = payload_value(payload, "count");
    if (!c) return 1;
    try {
        return int(std::clamp<std::int64_t>(py_int(*c), 1, MAX_BATCH));
    } catch (const std::exception&) {
        throw net::HttpError(INVALID_PAYLOAD);
    }
}

}  // namespace

// Treats an absent key and a falsy value alike, so "controls": {} passes as no controls while a
// filled object is refused by prepare. The pointer leads into the payload and lasts only as long
// as it.
const Json* payload_value(const JsonObject& payload, std::string_view key) {
    const Json* v = payload.if_contains(key);
    return v && truthy(*v) ? v : nullptr;
}

asio::awaitable<Prepared> prepare(net::Request& req, const JobRoutesDeps& deps) {
    // The form stays in this coroutine's frame to the end, since the helpers hold pointers to its
    // parts across their awaits.
    const net::Form form = co_await req.form();
    Prepared in;
    // Read before the online check, so a broken payload is reported as such even while the engine
    // is offline.
    in.payload = co_await net::run_blocking([&] { return read_payload(form); });
    if (!deps.comfy.online()) throw net::HttpError(comfy::ENGINE_OFFLINE);
    const Json* wf_field = in.payload.if_contains("workflow_id");
    std::string wf_id;
    if (wf_field && wf_field->is_string())
        wf_id = wf_field->as_string();
    else if (wf_field && !wf_field->is_null())
        wf_id = py_str(*wf_field);
    try {
        in.wf = co_await deps.workflows.get(std::move(wf_id));
    } catch (const workflows::WorkflowMissing& e) {
        throw net::HttpError(WORKFLOW_UNAVAILABLE, {e.what()});
    } catch (const workflows::WorkflowInvalid& e) {
        throw net::HttpError(WORKFLOW_UNAVAILABLE, {e.what()});
    }
    // Checked before the uploads, so a workflow with missing nodes costs the engine no pictures.
    if (const JsonArray* missing = get_array(in.wf->meta, "missing_types"); missing && !missing->empty()) {
        std::string names;
        for (const Json& m : *missing)
            names += (names.empty() ? "" : ", ") + (m.is_string() ? std::string(m.as_string()) : py_str(m));
        throw net::HttpError(MISSING_NODES, {names});
    }
    if (in.wf->id.starts_with("builtin:")) {
        // The prefix "builtin:" has 8 characters, so "builtin:moss" looks up "moss". An id not in
        // the table leaves the preset empty, and the control steps below are then skipped.
        const auto& presets = catalog::PRESET_BY_ID();
        if (auto it = presets.find(in.wf->id.substr(8)); it != presets.end()) in.preset = it->second;
    }
    if (const Json* e = payload_value(in.payload, "edit_mode")) in.edit_mode = truthy(*e);

    co_await upload_slots(in, form, deps);

    if (const Json* units = payload_value(in.payload, "controls")) {
        if (!units->is_array()) throw net::HttpError(INVALID_PAYLOAD);
        for (const Json& u : units->as_array()) {
            if (!u.is_object()) throw net::HttpError(INVALID_PAYLOAD);
            // Units are copied because upload_controls changes them; the payload keeps what the
            // client sent.
            in.effective_units.push_back(u);
        }
    }
    // The part's number is the unit's position, disabled units included. Parts numbered beyond the
    // list are ignored.
    for (std::size_t i = 0; i < in.effective_units.size(); ++i)
        if (const net::FormPart* f = form.get("control:" + std::to_string(i)); f && f->is_file()) {
            std::string picture = co_await read_part(*f);
            in.control_raw[i] = co_await compose(std::move(picture), std::nullopt);
        }

    const bool moss_edit = in.preset && in.preset->family == "moss" && in.edit_mode;
    // Both later users, fetch_control_files and the moss LoRA check, rely on this listing; the
    // condition covers each case in which one of them runs.
    if (in.preset && (!in.effective_units.empty() || moss_edit))
        in.control_installed = co_await deps.workflows._installed();
    if ((in.preset && in.preset->family == "krea2") || !in.effective_units.empty() || in.edit_mode) {
        try {
            const auto info = co_await deps.comfy.object_info();
            catalog::NodeTypes types;
            if (const JsonObject* o = info->if_object())
                for (const auto& entry : *o) types.emplace(entry.key());
            // Assigned only once the set is complete, so a failure on the way leaves node_types
            // empty, meaning unknown, and the request goes on.
            in.node_types = std::move(types);
        } catch (const std::exception&) {
            // No catalogue: the steering node counts as absent.
        }
    }
    in.has_krea_steer = in.node_types && in.node_types->count("VelmoraKreaSteer");

    if (in.preset && !in.effective_units.empty()) {
        // Uploading comes first because a cached map can make a preprocessor download needless.
        co_await upload_controls(in, deps);
        co_await fetch_control_files(in, deps);
    }

    if (in.preset && in.preset->family == "moss") {
        // Edit mode and an enabled "reference" unit both need the edit LoRA; either one alone is
        // enough.
        bool reference = in.edit_mode;
        for (const Json& u : in.effective_units)
            reference |= unit_enabled(u.as_object()) && unit_type(u.as_object()) == "reference";
        if (reference && !alias_installed(catalog::MOSS_EDIT_LORA_ALIASES(), in.control_installed)) {
            const std::vector<catalog::File> lora{catalog::MOSS_EDIT_LORA()};
            co_await fetch(deps, lora, "edit:moss", MOSS_DOWNLOAD_FAILED);
            in.control_installed = co_await deps.workflows._installed();
        }
    }

    in.count = read_count(in.payload);
    // The values must be in place before mix_style_phrases runs, because it rewrites their prompt;
    // in the opposite order this assignment would wipe out the mixed text.
    if (const Json* v = payload_value(in.payload, "values")) {
        if (!v->is_object()) throw net::HttpError(INVALID_PAYLOAD);
        in.values = v->as_object();
    }
    if (in.preset && !in.effective_units.empty()) co_await mix_style_phrases(in, deps);
    co_return in;
}

}  // namespace velmora::jobs::detail
