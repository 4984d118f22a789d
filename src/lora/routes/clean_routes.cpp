// The clean-up tool: the catalog presets that can edit a picture, the state
// of the one it uses with the build this PC should download, its install,
// and the task that runs the edit graph on the engine for each picture and
// keeps the original, so an undo (PATCH /api/lora, undo_clean) brings it back.
#include "lora/routes/routes_internal.hpp"

#include "catalog/graph.hpp"
#include "catalog/presets.hpp"
#include "catalog/recommend.hpp"
#include "catalog/routes/refusals.hpp"
#include "catalog/routes/routes.hpp"
#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "config/settings.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "lora/routes/refusals.hpp"
#include "lora/routes/tasks.hpp"
#include "net/loop.hpp"
#include "workflows/apply/apply.hpp"
#include "workflows/registry/registry.hpp"

#include <fstream>
#include <sstream>

namespace velmora::lora::detail {

namespace {

// Given to the engine run of each picture anew, so it bounds one picture and not the whole task.
constexpr std::chrono::seconds CLEAN_RUN_LIMIT{600};

// The pointers refer into the catalog's own presets, so nothing is copied. Their order is the
// catalog's, and chosen falls back on that order when the request names no model.
std::vector<const catalog::Preset*> edit_presets() {
    std::vector<const catalog::Preset*> out;
    for (const catalog::Preset& p : catalog::PRESETS())
        if (catalog::EDIT_FAMILIES().contains(p.family)) out.push_back(&p);
    return out;
}

// An engine that is offline, or whose answer is no object, gives an empty set. Callers therefore
// can't tell "offline" from "no nodes" by the set alone and ask online() themselves.
boost::asio::awaitable<catalog::NodeTypes> node_types(comfy::ComfyClient& comfy) {
    catalog::NodeTypes out;
    if (!comfy.online()) co_return out;
    const auto info = co_await comfy.object_info();
    if (const JsonObject* catalogue = info ? info->if_object() : nullptr)
        for (const auto& m : *catalogue) out.emplace(m.key());
    co_return out;
}

// What the tool knows of one edit preset.
struct EditModel {
    const catalog::Preset* preset;
    workflows::PresetState state;
    bool supported;
};

// Lists every edit preset even when the engine is offline, then with a default state and supported
// false, so the page still has names to show.
boost::asio::awaitable<std::vector<EditModel>> edit_models(const LoraRoutesDeps& deps) {
    std::vector<EditModel> out;
    const bool online = deps.prompt.comfy.online();
    const catalog::NodeTypes types = co_await node_types(deps.prompt.comfy);
    // Read once and lent by pointer to each preset_state call, so all presets are judged against
    // the same picture of what is installed.
    const catalog::InstalledMap installed =
        online ? co_await deps.workflows._installed() : catalog::InstalledMap{};
    for (const catalog::Preset* p : edit_presets()) {
        workflows::PresetState st;
        if (online) st = co_await deps.workflows.preset_state(*p, &installed);
        out.push_back({p, std::move(st), online && catalog::supports_edit(*p, types)});
    }
    co_return out;
}

// The model the request names, else the first installed one, else the first.
const EditModel& chosen(const std::vector<EditModel>& models, const std::string& id) {
    // A named id has to match exactly: an unknown one is refused, not swapped for a fallback. The
    // reference returned points into models, so the caller has to keep that vector alive as long
    // as it uses the result.
    if (!id.empty()) {
        for (const auto& m : models)
            if (m.preset->id == id) return m;
        throw net::HttpError(UNKNOWN_EDIT_MODEL, {id});
    }
    for (const auto& m : models)
        if (m.state.ready) return m;
    // front() needs at least one edit preset in the catalog. Reached when no preset is ready, for
    // instance while the engine is offline.
    return models.front();
}

// The keys common to the list and the state answer; lora_clean_state adds its own to the object it
// gets.
JsonObject model_record(const EditModel& m) {
    return JsonObject{{"id", m.preset->id},
                      {"name", m.preset->name},
                      {"family", m.preset->family},
                      {"installed", m.state.ready},
                      {"supported", m.supported}};
}

// The preset's graph switched to native editing, with the instruction as its
// prompt; each picture puts its own input name and seed in a copy.
JsonObject edit_graph(const EditModel& m, const std::string& instruction, const catalog::NodeTypes& types,
                      const catalog::InstalledMap& installed) {
    // Needs a ready model: mains.front() on an empty list is undefined, which is why lora_clean
    // tests ready first. A text encoder or VAE that is not set goes in as an empty name.
    const catalog::Preset& p = *m.preset;
    JsonObject api =
        catalog::build_graph(p, m.state.mains.front(), m.state.te.value_or(""), m.state.vae.value_or(""));
    // Where the prompt belongs depends on the graph: a graph with an "enc" node takes it there as
    // "prompt", any other takes it as "text" in its "pos" node.
    if (JsonObject* enc = api.contains("enc") ? &api["enc"].as_object() : nullptr)
        enc->at("inputs").as_object()["prompt"] = instruction;
    else
        api["pos"].as_object()["inputs"].as_object()["text"] = instruction;
    JsonObject resolved;
    catalog::apply_edit_mode(api, p, resolved, types, &installed);
    // Runs last, on the loaders as the switch to edit mode left them.
    apply::_sync_quant_loaders(api);
    return api;
}

// Works on a copy that belongs to one picture. A graph without a "canvas" or "ksampler" node makes
// as_object throw, which fails that picture's step.
void place_picture(JsonObject& api, const std::string& uploaded) {
    api["canvas"].as_object()["inputs"].as_object()["image"] = uploaded;
    // One fresh seed for each picture, written wherever the graph keeps one: in the sampler only
    // if it already has a "seed" input, and in the "noise" node only if there is one. A graph with
    // both gets the same number twice.
    const std::int64_t seed = apply::random_seed(1, apply::MAX_SEED, {});
    if (JsonObject* ks = api["ksampler"].as_object()["inputs"].if_object(); ks && ks->contains("seed"))
        (*ks)["seed"] = seed;
    if (api.contains("noise")) api["noise"].as_object()["inputs"].as_object()["noise_seed"] = seed;
}

}  // namespace

// Needs no engine: offline the same presets are listed, each as not supported.
RouteResult lora_edit_models(net::Request&, const LoraRoutesDeps& deps) {
    JsonArray models;
    for (const auto& m : co_await edit_models(deps)) models.push_back(model_record(m));
    co_return net::Response::json(JsonObject{{"models", std::move(models)}});
}

RouteResult lora_clean_state(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const std::string model = py_strip(v.optional_query("model").value_or(""));
    v.check();
    // Kept in a local because m below is a reference into it.
    const auto models = co_await edit_models(deps);
    const EditModel& m = chosen(models, model);
    // Reckoned for this PC even if the model is already installed.
    const auto [variant, reason] = catalog::recommend_for_system(*m.preset, deps.prompt.comfy.system());
    JsonArray downloads;
    // A download belongs to this model when its group is the preset's id, the id that
    // lora_clean_install hands to downloads.add.
    for (const Json& rec : deps.prompt.downloads())
        if (get_str(rec.as_object(), "group") == m.preset->id) downloads.push_back(rec);
    JsonObject out = model_record(m);
    out["online"] = deps.prompt.comfy.online();
    // Stricter than "installed": with the files in place but the engine lacking the nodes,
    // "installed" is true and "ready" false.
    out["ready"] = m.supported && m.state.ready;
    out["variant"] = variant;
    out["reason"] = reason;
    out["instruction"] = DEFAULT_CLEAN_INSTRUCTION;
    out["downloads"] = std::move(downloads);
    co_return net::Response::json(out);
}

RouteResult lora_clean_install(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    // Asked before edit_models, since offline the states stay at their defaults and files already
    // there could not be told from missing ones.
    if (!deps.prompt.comfy.online()) throw net::HttpError(comfy::ENGINE_NOT_CONNECTED);
    const auto models = co_await edit_models(deps);
    const EditModel& m = chosen(models, py_strip(get_str(body, "model")));
    const catalog::Preset& p = *m.preset;
    const std::string asked = py_strip(get_str(body, "variant"));
    // The request's variant wins, and the recommendation is worked out only when none was given.
    const std::string pick =
        asked.empty() ? catalog::recommend_for_system(p, deps.prompt.comfy.system()).first : asked;
    // An id that matches no variant falls back to the first one without an error, so the preset
    // needs at least one variant.
    const catalog::Variant* variant = &p.variants[0];
    for (const catalog::Variant& candidate : p.variants)
        if (candidate.id == pick) variant = &candidate;
    // Checked before anything is queued, so a gated main file without a token adds no downloads at
    // all.
    if (variant->main.gated && deps.settings.hf_token.empty())
        throw net::HttpError(catalog::GATED_WITHOUT_TOKEN);
    const catalog::InstalledMap installed = co_await deps.workflows._installed();
    // The preset's id becomes the group by which lora_clean_state finds these downloads again.
    deps.downloads.add(catalog::files_to_install(p, *variant, installed, m.state, false), p.id);
    co_return net::Response::json(JsonObject{{"downloads", deps.downloads.public_()}});
}

RouteResult lora_clean(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    const auto ids = ids_of(v, body);
    std::string instruction = py_strip(get_str(body, "instruction"));
    // Trimmed first, so an instruction of spaces alone also gives the default.
    if (instruction.empty()) instruction = DEFAULT_CLEAN_INSTRUCTION;
    const std::string model = py_strip(get_str(body, "model"));
    v.check();
    if (deps.tasks->running("clean")) throw net::HttpError(CLEAN_RUNNING);
    // Missing ids are refused like an empty list; they do not mean the whole set.
    if (!ids || ids->empty()) throw net::HttpError(NOTHING_TO_CLEAN);
    const JsonArray images = co_await net::run_blocking([&] { return deps.lora.images(); });
    // The filter accepts every record, so a picture already cleaned can be cleaned again.
    const auto picked = pick_ids(images, ids, [](const JsonObject&) { return true; });
    if (!deps.prompt.comfy.online()) throw net::HttpError(comfy::ENGINE_NOT_CONNECTED);
    const auto models = co_await edit_models(deps);
    const EditModel& m = chosen(models, model);
    // Missing files are told before missing nodes. Both tests have to pass before edit_graph,
    // which reads the first main file.
    if (!m.state.ready) throw net::HttpError(EDIT_MODEL_MISSING, {m.preset->name});
    if (!m.supported) throw net::HttpError(EDIT_NOT_SUPPORTED, {m.preset->name});
    const catalog::NodeTypes types = co_await node_types(deps.prompt.comfy);
    const catalog::InstalledMap installed = co_await deps.workflows._installed();
    // Built once for the task; each step copies it, so one picture's input name and seed can't
    // leak into the next.
    const JsonObject graph = edit_graph(m, instruction, types, installed);

    // The task outlives this request, so the graph is captured by value and nothing refers to m or
    // models. deps is captured by reference and has to outlive the task. A coroutine lambda reads
    // its captures from the closure, so the closure too has to live until the step has finished.
    LoraTasks::Step step = [&deps, graph](const std::string& id) -> boost::asio::awaitable<void> {
        std::string bytes = co_await net::run_blocking([&] { return read_picture(deps.lora, id); });
        // The random part gives each upload its own name, so that one picture's upload does not
        // replace another's.
        const std::string uploaded = co_await deps.prompt.comfy.upload_image(
            std::move(bytes), "clean_" + random_hex(10) + ".png", "velmora_lora");
        JsonObject api = graph;
        place_picture(api, uploaded);
        const JsonObject hist = co_await deps.prompt.comfy.run(api, CLEAN_RUN_LIMIT);
        auto cleaned = co_await deps.prompt.comfy.first_image(hist);
        // Thrown before the store is touched, so a run without a result leaves the picture as it
        // was.
        if (!cleaned) throw std::runtime_error("Движок не вернул картинку");
        const JsonObject rec = co_await net::run_blocking(
            store_call([&] { return deps.lora.replace_cleaned(id, std::move(*cleaned)); }));
        // Sent after each picture, so open pages follow the progress without waiting for the whole
        // task.
        deps.broadcast(images_event(JsonArray{rec}));
    };
    const auto ex = co_await boost::asio::this_coro::executor;
    // start is not awaited: the answer carries the record it returns, and the results follow as
    // broadcasts.
    co_return net::Response::json(deps.tasks->start(ex, "clean", picked, std::move(step), deps.broadcast));
}

}  // namespace velmora::lora::detail
