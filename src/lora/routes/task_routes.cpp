// The local caption model's state and install, the caption task and the
// cancelling of the running tasks.
#include "lora/routes/routes_internal.hpp"

#include "comfy/client/refusals.hpp"
#include "config/settings.hpp"
#include "core/py.hpp"
#include "core/read_file.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "lora/captions.hpp"
#include "lora/routes/caption_sources.hpp"
#include "lora/routes/refusals.hpp"
#include "lora/routes/tasks.hpp"
#include "net/loop.hpp"
#include "prompt/prompt.hpp"
#include "prompt/routes/routes.hpp"

#include <set>

namespace velmora::lora::detail {

namespace {

// The picture as a caption model sees it.
boost::asio::awaitable<std::string> picture_jpeg(const LoraDataset& store, const std::string& id) {
    // Reading and converting both block, so they go to the worker pool in one trip. The lambda
    // refers to store and id, which stay valid because the caller awaits this coroutine within the
    // same expression.
    co_return co_await net::run_blocking(
        [&] { return prompt::_prepare_describe_jpeg(read_picture(store, id)); });
}

}  // namespace

// No value and an empty list mean different things to pick_ids: the first takes the whole set, the
// second takes no picture.
std::optional<std::vector<std::string>> ids_of(net::Validator& v, const JsonObject& body,
                                               std::string_view key) {
    const Json* given = body.if_contains(key);
    if (given == nullptr || given->is_null()) return std::nullopt;
    std::vector<std::string> ids;
    if (!given->is_array()) {
        // The failure is recorded in v, and the empty list is only a placeholder. The caller has
        // to run v.check() before it uses the result, as lora_caption does.
        v.fail(JsonArray{"body", key}, "Input should be a valid list", "list_type");
        return ids;
    }
    // Stops at MAX_IMAGES entries, the most a set can hold, which also bounds the number of
    // failures recorded.
    for (std::size_t i = 0; i < given->get_array().size() && i < MAX_IMAGES; ++i) {
        const Json& id = given->get_array()[i];
        // The index goes into the error's path, so a number in third place is reported at body,
        // ids, 2. The loop goes on, and further wrong entries are reported along with it.
        if (id.is_string())
            ids.emplace_back(id.get_string());
        else
            v.fail(JsonArray{"body", key, i}, "Input should be a valid string", "string_type");
    }
    return ids;
}

std::string read_picture(const LoraDataset& store, const std::string& id) {
    // An id the store doesn't know and a file that can't be read end in the same failure below.
    const auto path = store.file(id);
    auto bytes = path ? read_regular_file(*path) : std::nullopt;
    // A plain runtime_error and not an HttpError: this runs inside a task whose request has
    // already been answered.
    if (!bytes) throw std::runtime_error("Картинки " + id + " больше нет в датасете");
    // The explicit move is needed because the value inside an optional is not moved implicitly on
    // return.
    return std::move(*bytes);
}

// The result follows images, not ids: from a set a, b, c, d the ids d, b, b give b, d, since the
// std::set drops the duplicate. The function in keep must not be empty, as it is called without a
// test.
std::vector<std::string> pick_ids(const JsonArray& images, const std::optional<std::vector<std::string>>& ids,
                                  const std::function<bool(const JsonObject&)>& keep) {
    std::set<std::string> asked;
    if (ids) asked.insert(ids->begin(), ids->end());
    std::set<std::string> present;
    std::vector<std::string> out;
    for (const Json& v : images) {
        const JsonObject& rec = v.as_object();
        const std::string id(rec.at("id").as_string());
        // Recorded before either filter, so a picture that keep rejects still counts as present
        // and is left out quietly instead of being refused as unknown.
        present.insert(id);
        if (ids && !asked.contains(id)) continue;
        if (keep(rec)) out.push_back(id);
    }
    // One unknown id refuses the whole request, even if other pictures were picked.
    for (const auto& id : asked)
        if (!present.contains(id)) throw net::HttpError(IMAGE_NOT_IN_SET, {id});
    return out;
}

RouteResult lora_local(net::Request&, const LoraRoutesDeps& deps) {
    co_return net::Response::json(co_await prompt::_local_vl(deps.prompt));
}

RouteResult lora_local_install(net::Request&, const LoraRoutesDeps& deps) {
    // Queued before the state is read, so the answer can already include the new download.
    deps.downloads.add({prompt::LOCAL_VL()}, "lora-vl");
    co_return net::Response::json(co_await prompt::_local_vl(deps.prompt));
}

RouteResult lora_caption(net::Request& req, const LoraRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    const std::string source = get_str(body, "source", "local");
    if (source != "local" && source != "openrouter")
        v.fail(JsonArray{"body", "source"}, "Input should be 'local' or 'openrouter'", "enum");
    const auto ids = ids_of(v, body);
    const bool overwrite = truthy(body.if_contains("overwrite") ? body.at("overwrite") : Json(false));
    // A model of spaces alone becomes empty here and then falls back to the default below.
    std::string model = py_strip(get_str(body, "model"));
    // Reports the failures gathered so far. Past this line source is one of two values, which lets
    // the else branch below mean OpenRouter.
    v.check();
    if (deps.tasks->running("caption")) throw net::HttpError(CAPTION_RUNNING);
    const JsonArray images = co_await net::run_blocking([&] { return deps.lora.images(); });
    // With overwrite off, a picture that has a caption is skipped even when its id was asked for.
    // If a has one and b has none, the ids a, b give only b.
    const auto picked = pick_ids(images, ids, [&](const JsonObject& rec) {
        return overwrite || rec.at("caption").as_string().empty();
    });
    if (picked.empty()) throw net::HttpError(NOTHING_TO_CAPTION);

    LoraTasks::Step step;
    if (source == "local") {
        // Readiness is settled before the start, so a missing engine or model refuses the request
        // instead of failing picture after picture.
        const std::string te = prompt::require_ready(co_await prompt::_local_vl(deps.prompt));
        // The step outlives this handler: te is copied into it, and deps may be a reference
        // because the router holds the object. The closure itself must stay alive while its
        // coroutine runs, since the captures are read through it.
        step = [&deps, te](const std::string& id) -> boost::asio::awaitable<void> {
            std::string text =
                co_await prompt::describe_picture(deps.prompt, te, co_await picture_jpeg(deps.lora, id));
            co_await write_task_caption(deps, id, std::move(text));
        };
    } else {
        if (deps.settings.openrouter_token.empty()) throw net::HttpError(NO_OPENROUTER_TOKEN);
        if (model.empty()) model = DEFAULT_OPENROUTER_MODEL;
        step = [&deps, model](const std::string& id) -> boost::asio::awaitable<void> {
            // The token and the rules are read for each picture: a change in
            // the settings applies to the pictures still to come.
            const RouterCall call{
                deps.openrouter_base, deps.settings.openrouter_token, model,
                caption_rules(co_await net::run_blocking([&] { return deps.lora.settings(); }))};
            std::string text =
                co_await openrouter_caption(deps.prompt.http, call, co_await picture_jpeg(deps.lora, id));
            co_await write_task_caption(deps, id, std::move(text));
        };
    }
    // The task gets this handler's executor and runs on after the answer, which carries its first
    // record.
    const auto ex = co_await boost::asio::this_coro::executor;
    co_return net::Response::json(deps.tasks->start(ex, "caption", picked, std::move(step), deps.broadcast));
}

boost::asio::awaitable<void> write_task_caption(const LoraRoutesDeps& deps, const std::string& id,
                                                std::string text) {
    // Tested before the trigger word is added; otherwise an empty answer would be saved as a
    // caption made of the trigger alone.
    if (text.empty()) throw std::runtime_error("Модель не вернула описание");
    const JsonArray changed = co_await net::run_blocking(store_call([&] {
        // Read at each write, so a trigger changed while the task runs applies to the captions
        // still to come.
        const std::string trigger = get_str(deps.lora.settings(), "trigger");
        // A model's text longer than the limit is cut; the trigger word stays.
        const std::string caption = cp_prefix(with_trigger(text, trigger), MAX_CAPTION_CHARS);
        return deps.lora.set_captions({{id, caption}});
    }));
    // Sent only after the save succeeded, so no tab shows a caption the store refused.
    deps.broadcast(images_event(changed));
}

RouteResult lora_cancel(net::Request&, const LoraRoutesDeps& deps) {
    JsonArray kinds;
    // The list stays empty when no task was running, and that is still a normal answer.
    for (const auto& kind : deps.tasks->cancel_all()) kinds.emplace_back(kind);
    co_return net::Response::json(JsonObject{{"cancelled", std::move(kinds)}});
}

}  // namespace velmora::lora::detail
