/*
 * Lists workflows from the built-in presets, the engine's user folder and local folders, and turns
 * any one of them into an analysed, cached Workflow. An id such as "local:/a/b.json" carries its
 * source before the first colon, and get() branches on it. Engine and local workflows both end in
 * _analysed(), which compares a stamp with the cache, then reads, converts and analyses the graph
 * if it changed. list() passes the stamps from its folder walk to _annotate(), so local files are
 * not checked a second time. File work runs through run_blocking, while the cache is touched only
 * in the coroutines.
 */
#include "workflows/registry/registry.hpp"

#include "comfy/client/client.hpp"
#include "comfy/convert/convert.hpp"
#include "config/settings.hpp"
#include "core/file_digest.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "workflows/analyze/analyze.hpp"
#include "workflows/registry/catalogue_view.hpp"
#include "workflows/registry/local_files.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <set>

namespace velmora::workflows {

namespace {

// Workflows analysed at once by one annotation.
constexpr std::size_t ANNOTATE_PERMITS = 8;

const Logger& log() {
    static const Logger l = get_logger("velmora.workflows.registry");
    return l;
}

// Gives unconverted graphs the same three keys that later code looks up, so _analysed and
// _annotate need not know which form was read.
JsonObject empty_meta(JsonArray missing_types = {}) {
    JsonObject meta;
    meta["promoted"] = JsonArray{};
    meta["missing_types"] = std::move(missing_types);
    meta["warnings"] = JsonArray{};
    return meta;
}

// The prompt and its loading facts, from whichever of the three forms `raw` is.
std::pair<JsonObject, JsonObject> read_graph(const Json& raw, const JsonObject& info) {
    // The wrapper object with a "prompt" member is tried last, after both direct forms have been
    // ruled out. Whatever fits none of them ends in WorkflowInvalid.
    if (convert::is_api_format(raw)) {
        const JsonObject& prompt = raw.as_object();
        return {prompt, empty_meta(missing_types(prompt, info))};
    }
    if (convert::is_ui_format(raw)) {
        try {
            auto converted = convert::ui_to_api(raw.as_object(), info);
            return {std::move(converted.prompt), std::move(converted.record)};
        } catch (const convert::ConversionError& e) {
            // Rethrown as WorkflowInvalid so that callers meet one error type for every unusable
            // graph.
            throw WorkflowInvalid(std::string("Cannot convert workflow: ") + e.what());
        }
    }
    if (const JsonObject* outer = raw.if_object()) {
        const Json* inner = outer->if_contains("prompt");
        if (inner && convert::is_api_format(*inner)) return {inner->as_object(), empty_meta()};
    }
    throw WorkflowInvalid("Not a ComfyUI workflow");
}

void set_annotation(JsonObject& entry, Json kind, bool ready, bool missing_nodes, bool has_prompt) {
    entry["kind"] = std::move(kind);
    entry["ready"] = ready;
    entry["missing_nodes"] = missing_nodes;
    entry["has_prompt"] = has_prompt;
}

bool has_prompt_param(const JsonObject& schema) {
    if (const JsonArray* params = get_array(schema, "params"))
        for (const Json& p : *params)
            if (const JsonObject* rec = p.if_object(); rec && get_str(*rec, "key") == "prompt") return true;
    return false;
}

}  // namespace

// An unset part becomes null. For a checkpoint preset the parts are set but empty, so they appear
// as strings and not as null.
JsonObject PresetState::to_json() const {
    JsonObject out;
    JsonArray m;
    for (const auto& name : mains) m.emplace_back(name);
    out["mains"] = std::move(m);
    out["te"] = te ? Json(*te) : Json(nullptr);
    out["vae"] = vae ? Json(*vae) : Json(nullptr);
    out["ready"] = ready;
    return out;
}

WorkflowRegistry::WorkflowRegistry(comfy::ComfyClient& comfy, const config::Settings& settings,
                                   const ModelIndexView* index)
    : comfy(comfy), settings(settings), index(index) {}

bool WorkflowRegistry::_is_allowed(const std::filesystem::path& f) const {
    return is_allowed_path(f, settings.workflow_dirs);
}

// Built-ins come first in their own order; engine and local workflows follow, sorted together by
// name.
asio::awaitable<JsonArray> WorkflowRegistry::list() {
    JsonArray builtins = co_await builtin_list();
    JsonArray items;
    if (settings.use_comfy_workflows && comfy.online()) {
        // A failing engine list is only logged: the built-ins and local files are still returned,
        // with any engine entries added before the error.
        try {
            const JsonArray listed = co_await comfy.list_user_workflows();
            for (const Json& rec : listed) {
                const JsonObject& r = rec.as_object();
                const std::string path = get_str(r, "path");
                JsonObject entry;
                entry["id"] = "comfy:" + path;
                entry["name"] = _pretty(path);
                entry["source"] = "comfy";
                const Json* modified = r.if_contains("modified");
                entry["modified"] = modified ? *modified : Json(nullptr);
                items.emplace_back(std::move(entry));
            }
        } catch (const std::exception& e) {
            log().warning(std::string("Cannot list ComfyUI workflows: ") + e.what());
        }
    }
    const std::vector<std::string> dirs = settings.workflow_dirs;
    const auto files = co_await net::run_blocking([&] { return walk_workflow_dirs(dirs); });
    LocalStamps stamps;
    for (const LocalFile& f : files) {
        JsonObject entry;
        std::string id = "local:" + f.path;
        // The id is copied into the map before it is moved into the entry; swapping these steps
        // would store an emptied key that _annotate could not find.
        stamps.emplace(id, f.stamp);
        entry["id"] = std::move(id);
        entry["name"] = _pretty(f.relative);
        entry["source"] = "local";
        entry["modified"] = f.modified;
        items.emplace_back(std::move(entry));
    }
    // Lower-cased names are computed once per entry rather than in each comparison. The stable
    // sort keeps equal names in arrival order, engine before local.
    std::vector<std::pair<std::string, Json>> keyed;
    keyed.reserve(items.size());
    // Reading the name and moving `e` in one call works because std::move is only a cast: the key
    // is finished before emplace_back builds the pair.
    for (Json& e : items) keyed.emplace_back(py_lower(get_str(e.as_object(), "name")), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonArray sorted;
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    // Offline there is no node catalogue to analyse against, so the entries go out without kind,
    // ready, missing_nodes and has_prompt.
    if (comfy.online()) co_await _annotate(sorted, &stamps);
    for (Json& e : sorted) builtins.push_back(std::move(e));
    co_return builtins;
}

// Up to eight workers draw from one shared counter, each taking its index before it first
// suspends. That needs no lock as long as the executor does not run them in parallel. `items` must
// not grow or shrink meanwhile, since workers hold references into it across suspensions.
asio::awaitable<void> WorkflowRegistry::_annotate(JsonArray& items, const LocalStamps* stamps) {
    auto next = std::make_shared<std::size_t>(0);
    const auto worker = [this, &items, stamps, next]() -> asio::awaitable<void> {
        while (*next < items.size()) {
            JsonObject& entry = items[(*next)++].as_object();
            try {
                const std::string id = get_str(entry, "id");
                // Without stamps the iterator is a placeholder; the test of `stamps` below comes
                // first, so it is never compared.
                const auto listed = stamps ? stamps->find(id) : LocalStamps::const_iterator();
                WorkflowPtr wf;
                if (!stamps || listed == stamps->end()) {
                    wf = co_await get(id);
                } else {
                    // Cut at the first colon only, so a path containing colons stays whole. Going
                    // straight to _analysed is allowed because the walk's stamp exists only where
                    // the path passed the folder check.
                    const std::string path = id.substr(id.find(':') + 1);
                    if (!listed->second) throw WorkflowMissing(path);
                    wf = co_await _analysed(id, path, *listed->second, nullptr);
                }
                const Json* kind = wf->schema.if_contains("kind");
                const JsonArray* missing = get_array(wf->meta, "missing_types");
                set_annotation(entry, kind ? *kind : Json(nullptr), wf->ready(), missing && !missing->empty(),
                               has_prompt_param(wf->schema));
            } catch (const std::exception&) {
                // One unreadable workflow must not spoil the list: it is marked not ready, with
                // missing nodes and no prompt, and the worker takes the next entry.
                set_annotation(entry, nullptr, false, true, false);
            }
        }
    };
    const auto ex = co_await asio::this_coro::executor;
    std::vector<net::Task> tasks;
    // Three entries start three workers, twenty start eight, and an empty list starts none.
    for (std::size_t i = 0; i < std::min(ANNOTATE_PERMITS, items.size()); ++i)
        tasks.push_back(net::Task::spawn(ex, worker(), "annotate"));
    // The coroutines use captures stored in `worker` and references to the caller's data, so every
    // task has to finish before this frame ends.
    for (const net::Task& t : tasks) co_await t.join();
}

// The id is taken by value because the coroutine suspends and _analysed refers to it throughout.
// Without a colon the whole id counts as the source and `rest` is empty.
asio::awaitable<WorkflowPtr> WorkflowRegistry::get(std::string wf_id) {
    const auto colon = wf_id.find(':');
    const std::string source = wf_id.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : wf_id.substr(colon + 1);
    if (source == "builtin") {
        WorkflowPtr builtin = co_await _builtin(wf_id, rest);
        co_return builtin;
    }
    if (source == "comfy") {
        // Held in this frame because _analysed gets only a pointer to it.
        Json raw;
        try {
            raw = co_await comfy.read_user_workflow(rest);
        } catch (const JsonError& e) {
            throw WorkflowInvalid(e.what());
        }
        // A digest of the whole sorted text: any edit, whatever its place, is seen.
        DumpOptions sorted;
        sorted.sort_keys = true;
        std::string stamp = sha256_hex(dumps(raw, sorted));
        WorkflowPtr wf = co_await _analysed(wf_id, rest, std::move(stamp), &raw);
        co_return wf;
    }
    if (source == "local") {
        // The folders are copied on the loop; the worker reads only the copy.
        const std::vector<std::string> dirs = settings.workflow_dirs;
        // local_stamp also checks that the path lies in a workflow folder and throws
        // WorkflowMissing otherwise. It has to come before _analysed, which reads the file without
        // checking.
        std::string stamp = co_await net::run_blocking([&] { return local_stamp(rest, dirs); });
        WorkflowPtr wf = co_await _analysed(wf_id, rest, std::move(stamp), nullptr);
        co_return wf;
    }
    throw WorkflowMissing(wf_id);
}

// `stamp` must change whenever the content does. A null `raw` means `rest` is a local path to
// read; otherwise `rest` only supplies the name. Both string references must stay valid until the
// await completes.
asio::awaitable<WorkflowPtr> WorkflowRegistry::_analysed(const std::string& wf_id, const std::string& rest,
                                                         std::string stamp, const Json* raw) {
    const auto info_ptr = co_await comfy.object_info();
    const JsonObject& info = catalogue_of(*info_ptr);
    // The node class count joins the stamp, as in "17.5|812", so installing or removing node packs
    // that change the count forces a new analysis. A hit returns before the file is read.
    stamp += "|" + std::to_string(info.size());
    if (auto it = _cache.find(wf_id); it != _cache.end() && it->second.first == stamp) co_return it->second.second;

    Json read;
    if (!raw) {
        read = co_await net::run_blocking([&] { return read_local_json(rest); });
        raw = &read;
    }
    auto [prompt, meta] = read_graph(*raw, info);
    // Points into `meta`, so `meta` may be moved into the Workflow only after analyze has
    // returned.
    const Json* promoted = meta.if_contains("promoted");
    JsonObject schema = analyze::analyze(prompt, info, promoted ? promoted->if_array() : nullptr, &meta);
    const std::string source = wf_id.substr(0, wf_id.find(':'));
    auto wf = std::make_shared<const Workflow>(
        Workflow{wf_id, _pretty(rest), source, std::move(prompt), std::move(schema), std::move(meta)});
    // Each id keeps one entry and a newer stamp replaces it. Callers still holding the earlier
    // pointer keep their own immutable Workflow.
    _cache[wf_id] = {std::move(stamp), wf};
    co_return wf;
}

}  // namespace velmora::workflows
