// Building the runs of a generate request: seeds, value application, the
// built-in presets' graph rewrites and tiled decoding sized by the engine's
// video memory; then the job is submitted.
#include "jobs/routes/generate_prepared.hpp"

#include "catalog/edit_mode.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "controls/apply.hpp"
#include "controls/refusals.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/routes/refusals.hpp"
#include "krea/krea.hpp"
#include "net/http_error.hpp"

namespace velmora::jobs::detail {

namespace {

// Bytes in one GiB. The 64-bit type matters because the limits built from it, such as 12 * GIB, do
// not fit in 32 bits.
constexpr std::int64_t GIB = 1073741824;

// An empty field means the figure is unknown, and the tiling limits in submit_runs then pass over
// it. A stored 0 would instead satisfy each "at most" test and force the low-memory choice.
struct Vram {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> free;
};

// Gives 0 for a figure that is missing, null or not convertible to an integer, so one odd device
// entry cannot fail a generate request. engine_vram turns that 0 into "unknown".
std::int64_t bytes_of(const JsonObject& dev, std::string_view key) {
    const Json* v = dev.if_contains(key);
    if (!v || v->is_null()) return 0;
    try {
        return py_int(*v);
    } catch (const std::exception&) {
        return 0;
    }
}

// The largest device of the engine (the first of equals).
asio::awaitable<Vram> engine_vram(comfy::ComfyClient& comfy) {
    Json stats;
    try {
        stats = co_await comfy.get_json("/system_stats");
    } catch (const std::exception&) {
        // A failed request is not fatal: the system record held by the client is used instead, and
        // without one an empty object, which leaves both figures unknown.
        stats = comfy.system().is_object() ? comfy.system() : Json(JsonObject{});
    }
    const JsonObject* s = stats.if_object();
    const Json* devs = s ? s->if_contains("devices") : nullptr;
    const JsonArray* list = devs ? devs->if_array() : nullptr;
    Vram out;
    // Stays null until the first object in the list, which is taken even when its total reads 0,
    // so its free figure can still count. A later device replaces it only with a strictly larger
    // total.
    const JsonObject* gpu = nullptr;
    std::int64_t best = 0;
    if (list)
        for (const Json& d : *list)
            if (const JsonObject* dev = d.if_object(); dev && (!gpu || bytes_of(*dev, "vram_total") > best)) {
                gpu = dev;
                best = bytes_of(*dev, "vram_total");
            }
    if (gpu) {
        if (const auto t = bytes_of(*gpu, "vram_total")) out.total = t;
        if (const auto f = bytes_of(*gpu, "vram_free")) out.free = f;
    }
    co_return out;
}

// True for a null pointer, a JSON null, an empty string and the number -1, whether written -1 or
// -1.0. A boolean is not a request for a random seed and goes on to the integer conversion in
// first_seed.
bool random_seed_asked(const Json* seed) {
    if (!seed || seed->is_null()) return true;
    if (seed->is_string()) return seed->as_string().empty();
    if (seed->is_bool()) return false;
    const auto d = as_double(*seed);
    return d && *d == -1.0;
}

// Falsy values give none before any conversion, so a 0 or an empty string counts as "not set" and
// not as a number. run_pixels relies on this to move on to its next source.
std::optional<std::int64_t> int_of(const Json* v) {
    if (!v || v->is_null() || !truthy(*v)) return std::nullopt;
    try {
        return py_int(*v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Reads an optional payload member that has to be a list (T = JsonArray) or an object (any other
// T). A member that payload_value reports as absent gives null; one of the wrong kind refuses the
// request as an invalid payload.
template <class T>
const T* payload_record(const JsonObject& payload, std::string_view key) {
    const Json* v = payload_value(payload, key);
    if (!v) return nullptr;
    const T* rec = nullptr;
    if constexpr (std::is_same_v<T, JsonArray>)
        rec = v->if_array();
    else
        rec = v->if_object();
    if (!rec) throw net::HttpError(INVALID_PAYLOAD);
    return rec;
}

void append_warning(JsonObject& resolved, const std::string& warning) {
    // operator[] creates the key as null when it is missing, and the next line turns anything but
    // an array into an empty one. Warnings gathered earlier for the same run are therefore kept.
    Json& w = resolved["control_warnings"];
    if (!w.is_array()) w = JsonArray{};
    w.as_array().emplace_back(warning);
}

// Reduces the units to what the job's values should remember: four keys per unit, with null for a
// missing one. A unit without "enabled" counts as on. The units must be objects, since as_object
// throws otherwise.
JsonArray control_record(const JsonArray& units) {
    JsonArray out;
    for (const Json& uj : units) {
        const JsonObject& u = uj.as_object();
        const Json* e = u.if_contains("enabled");
        if (e && !truthy(*e)) continue;
        JsonObject rec;
        for (const char* k : {"type", "strength", "start", "end"}) {
            const Json* v = u.if_contains(k);
            rec[k] = v ? *v : Json(nullptr);
        }
        out.emplace_back(std::move(rec));
    }
    return out;
}

// Unlike control_record this tolerates odd entries: one that is not an object, is switched off or
// has no name is left out. A missing strength is recorded as 1.0, the default the payload schema
// documents.
JsonArray enabled_loras(const JsonArray& loras) {
    JsonArray out;
    for (const Json& lj : loras) {
        const JsonObject* l = lj.if_object();
        if (!l) continue;
        const Json* enabled = l->if_contains("enabled");
        const Json* name = l->if_contains("name");
        if ((enabled && !truthy(*enabled)) || !name || !truthy(*name)) continue;
        const Json* strength = l->if_contains("strength");
        out.emplace_back(JsonObject{{"name", *name}, {"strength", strength ? *strength : Json(1.0)}});
    }
    return out;
}

// The pixel count of the run's output, or none when its size is unknown.
std::optional<std::int64_t> run_pixels(const JsonObject& resolved, const JsonObject& v,
                                       std::optional<std::int64_t> canvas) {
    // The value the workflow resolved wins over the one requested. A side of 0 counts as missing
    // in both places.
    const auto side = [&](std::string_view key) {
        const auto r = int_of(resolved.if_contains(key));
        return r ? r : int_of(v.if_contains(key));
    };
    const auto w = side("width"), h = side("height");
    // One known side is not enough, so the canvas picture's count stands in. With 1024 and 768
    // known the result is 786432.
    if (!w || !h) return canvas;
    return *w * *h;
}

// Switches the text encoder loader to its GGUF class when the chosen file ends in .gguf, in upper
// or lower case. It looks only at the node whose id is "clip" and leaves the graph's loader alone
// if that node has another class.
void gguf_text_encoder(JsonObject& api) {
    Json* clip = api.if_contains("clip");
    JsonObject* node = clip ? clip->if_object() : nullptr;
    if (!node || get_str(*node, "class_type") != "CLIPLoader") return;
    JsonObject* inputs = (*node)["inputs"].if_object();
    if (!inputs || !ends_with(py_lower(get_str(*inputs, "clip_name")), ".gguf")) return;
    (*node)["class_type"] = "CLIPLoaderGGUF";
    erase_key(*inputs, "device");
}

// The value of the workflow's own seed parameter, if it has one.
const Json* own_seed(const JsonObject& schema) {
    // The search ends at the first parameter keyed "seed", even if it has no value; the null
    // returned then reads as a request for a random seed.
    const JsonArray* params = get_array(schema, "params");
    if (!params) return nullptr;
    for (const Json& p : *params)
        if (const JsonObject* rec = p.if_object(); rec && get_str(*rec, "key") == "seed")
            return rec->if_contains("value");
    return nullptr;
}

// The seed of the first run, the others counting up from it: the request's,
// else the workflow's own; none when that one is unset (null, -1 or empty),
// and every run draws a seed of its own.
std::optional<std::int64_t> first_seed(const JsonObject& values, const JsonObject& schema) {
    // The mere presence of the key decides: a null seed in the request means "draw one" and does
    // not fall back to the workflow's own seed.
    if (const Json* asked = values.if_contains("seed")) {
        if (random_seed_asked(asked)) return std::nullopt;
        try {
            return py_int(*asked);
        } catch (const std::exception&) {
            throw net::HttpError(INVALID_PAYLOAD);
        }
    }
    const Json* own = own_seed(schema);
    // Also covers a workflow with no seed parameter, because random_seed_asked is true for a null
    // pointer; own is therefore never null when dereferenced below.
    if (random_seed_asked(own)) return std::nullopt;
    try {
        return py_int(*own);
    } catch (const std::exception&) {
        return std::nullopt;  // a seed the workflow itself holds wrong is drawn
    }
}

}  // namespace

// Turns the prepared request into runs and submits them as one job. The seed is settled first, so
// a bad one is refused before the engine is asked for its memory. The runs are all built before
// submit is called, so a refusal in any of them leaves no partial job. The parameter is taken by
// value because the coroutine keeps it across its awaits while args points into it.
asio::awaitable<net::Response> submit_runs(Prepared in, const JobRoutesDeps& deps) {
    const std::optional<std::int64_t> seed0 = first_seed(in.values, in.wf->schema);
    // Node id to display name: the "_meta" title, else the node's class, else an empty string. The
    // names come from the workflow's stored graph, before the per-run rewrites.
    std::map<std::string, std::string> titles;
    for (const auto& entry : in.wf->prompt) {
        const std::string id(entry.key());
        const JsonObject* n = entry.value().if_object();
        const JsonObject* meta = n ? get_object(*n, "_meta") : nullptr;
        const Json* title = meta ? meta->if_contains("title") : nullptr;
        titles[id] = title ? (title->is_string() ? std::string(title->as_string()) : py_str(*title))
                           : (n ? get_str(*n, "class_type") : "");
    }
    const Vram vram = co_await engine_vram(deps.comfy);
    // Stays false without a preset, since control units are applied to built-in presets only.
    bool has_control = false;
    if (in.preset)
        for (const Json& u : in.effective_units) {
            const Json* e = u.as_object().if_contains("enabled");
            has_control |= !e || truthy(*e);
        }
    // Tiling is wanted at 4 GiB free or less, at 8 GiB total or less, or at 12 GiB total or less
    // with an enabled control unit. A 12 GiB device with 6 GiB free thus tiles only when controls
    // are in use.
    const bool low_vram_tile =
        (vram.free && *vram.free <= 4 * GIB) ||
        (vram.total && ((*vram.total <= 12 * GIB && has_control) || *vram.total <= 8 * GIB));
    // The product is taken before the division, so the limit is 2.5 GiB; GIB * (5 / 2) would give
    // 2. A 10 GiB device with 3 GiB free passes the low-memory test above and still gets the
    // larger tile.
    const std::int64_t vae_tile_size =
        (vram.free && *vram.free <= GIB * 5 / 2) || (vram.total && *vram.total <= 8 * GIB) ? 512 : 768;

    const JsonArray* loras = payload_record<JsonArray>(in.payload, "loras");
    apply::ApplyArgs args;
    args.images = &in.uploaded;
    // Static, so that args.loras always points to a list that outlives the loop, even when the
    // payload has none.
    static const JsonArray no_loras;
    args.loras = loras ? loras : &no_loras;
    args.lora_overrides = payload_record<JsonObject>(in.payload, "lora_overrides");
    args.toggles = payload_record<JsonObject>(in.payload, "toggles");
    args.image_latent = payload_record<JsonObject>(in.payload, "image_latent");
    args.image_mask = payload_record<JsonObject>(in.payload, "image_mask");
    args.exact_size = in.wf->source == "builtin";
    args.random_bits = deps.random_bits;
    const bool fewer_steps = payload_value(in.payload, "fewer_steps") != nullptr;
    // Read directly and not through payload_value, so its kind is still open here: the rewrite
    // gets the raw value or null, and only an object is recorded with the run.
    const Json* krea_raw = in.payload.if_contains("krea");
    const EmbeddingChoice embeddings =
        in.preset && in.preset->family == "sd15"
            ? EmbeddingChoice{deps.settings.sd15_negative_embeddings, deps.settings.sd15_positive_embeddings,
                              *deps.embeddings}
            : EmbeddingChoice{};
    // A named object, because the reference below may bind to it and has to stay valid through the
    // loop. apply_controls gets the optional itself and can still tell "unknown" from "empty".
    const catalog::NodeTypes no_types;
    const catalog::NodeTypes& node_types = in.node_types ? *in.node_types : no_types;

    std::vector<Run> runs;
    for (int i = 0; i < in.count; ++i) {
        JsonObject v = in.values;
        // A fixed seed counts up: 42 with three runs gives 42, 43 and 44. Without one, a new
        // number is drawn on each pass. Writing into the copy v leaves in.values unchanged for the
        // next run.
        v["seed"] = seed0 ? *seed0 + i : apply::random_seed(1, apply::MAX_SEED, deps.random_bits);
        apply::Applied applied;
        try {
            applied = apply::apply_values(in.wf->prompt, in.wf->schema, v, args);
        } catch (const apply::ApplyError&) {
            throw net::HttpError(INVALID_PAYLOAD);
        }
        JsonObject& api = applied.graph;
        JsonObject& resolved = applied.resolved;
        // The job says which of the person's values the run could not use.
        for (const std::string& w : applied.warnings) append_warning(resolved, w);
        // Taken before the preset rewrites below, which receive resolved and could alter it.
        const auto px = run_pixels(resolved, v, in.canvas_px);
        if (in.preset) {
            gguf_text_encoder(api);
            if (in.preset->family == "sd15") _sd15_negative(api, resolved, embeddings);
            if (in.preset->family == "krea2")
                krea::apply_krea_controls(api, resolved, krea_raw ? *krea_raw : Json(nullptr),
                                          in.has_krea_steer);
            // Edit mode takes precedence: with both asked for, the reduction of steps is skipped.
            if (fewer_steps && !in.edit_mode) _invoke_steps(api, resolved);
            if (in.edit_mode && catalog::supports_edit(*in.preset, node_types))
                if (auto warn = catalog::apply_edit_mode(api, *in.preset, resolved, node_types,
                                                         &in.control_installed))
                    append_warning(resolved, *warn);
            if (!in.effective_units.empty()) {
                std::vector<std::string> warnings;
                try {
                    warnings =
                        controls::apply_controls(api, *in.preset, in.effective_units, in.control_images,
                                                 in.control_installed, in.node_types);
                } catch (const controls::ControlValueError& e) {
                    // Carries the exception's unit number and key into the refusal, so the answer
                    // can point to the value that was not a number.
                    throw net::HttpError(controls::CONTROL_VALUE_NOT_NUMBER, {e.n, e.key});
                }
                for (const std::string& w : warnings) append_warning(resolved, w);
                resolved["controls"] = control_record(in.effective_units);
            }
        }
        // The key is written only if an enabled entry is left, so a list of switched-off LoRAs
        // leaves no trace in the run's values.
        if (loras && !loras->empty())
            if (JsonArray enabled = enabled_loras(*loras); !enabled.empty())
                resolved["loras"] = std::move(enabled);
        if (in.preset && in.preset->family == "krea2" && krea_raw && krea_raw->is_object())
            resolved["krea"] = *krea_raw;
        // Comes after the graph rewrites so that it works on the final nodes, and outside the
        // preset branch so that workflows from files get it too.
        apply::tile_vae_decode(api, px, low_vram_tile, vae_tile_size);
        if (in.gen_mask) resolved["masked"] = true;
        // Points into resolved. The initializers below are evaluated in order, so .seed copies the
        // value before .values moves the object away; keep that order.
        const Json* seed = resolved.if_contains("seed");
        runs.push_back(Run{.index = i,
                           .seed = seed ? *seed : Json(nullptr),
                           .api_prompt = std::move(api),
                           .values = std::move(resolved),
                           .mask = in.gen_mask});
    }
    const auto job = co_await deps.jobs.submit(in.wf->id, in.wf->name, std::move(titles), std::move(runs));
    co_return net::Response::json(job->public_());
}

}  // namespace velmora::jobs::detail
