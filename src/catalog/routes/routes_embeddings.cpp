// The SD 1.5 embedding routes and the refresh of the engine's installed
// embeddings: list the choice with install state, store a new choice (and
// queue the chosen catalog files the engine lacks), queue catalog files.
#include "catalog/embeddings.hpp"
#include "catalog/families.hpp"
#include "catalog/routes/routes.hpp"
#include "catalog/routes/routes_internal.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "config/settings_save.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>

namespace velmora::catalog {

namespace {

// At most this many ids are kept per chosen list.
constexpr std::size_t MAX_CHOSEN = 12;
// The queue label shared by all three places that add embeddings.
const std::string GROUP = "embeddings";

// The match keys of the installed embedding names.
NameSet installed_keys(const std::vector<std::string>& names) {
    // Callers look these keys up with py_lower(e.id), so base_name and that lower-casing must keep
    // producing the same form for one embedding.
    NameSet keys;
    for (const auto& n : names) keys.insert(base_name(n));
    return keys;
}

// Keeps the table's order. The key member holds the id in its original letter case; only the
// installed lookup lower-cases it.
JsonArray rows(const Seq<Embedding>& table, const NameSet& installed) {
    JsonArray out;
    for (const Embedding& e : table)
        out.emplace_back(JsonObject{{"key", e.id},
                                    {"label", e.label},
                                    {"installed", installed.contains(py_lower(e.id))},
                                    {"size", e.file.size}});
    return out;
}

JsonArray text_array(const std::vector<std::string>& v) {
    JsonArray out;
    for (const auto& t : v) out.emplace_back(t);
    return out;
}

}  // namespace

asio::awaitable<void> _refresh_embeddings(const CatalogRoutesDeps& d, bool install_defaults) {
    Json answer;
    // A coroutine cannot use co_await inside a catch handler, and the cancellation state below has
    // to be awaited. The exception is therefore carried out of the handler first.
    std::exception_ptr failure;
    try {
        answer = co_await d.comfy.get_json("/embeddings");
    } catch (...) {
        failure = std::current_exception();
    }
    // Every failure of the engine keeps the known list; a cancellation of
    // the caller passes.
    if (failure) {
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            std::rethrow_exception(failure);
        co_return;
    }
    if (!answer.is_array()) co_return;
    // Builds a separate list and then swaps the pointer. A handler that copied the old pointer
    // before a wait keeps reading a complete, unchanged list.
    auto names = std::make_shared<const std::vector<std::string>>(detail::texts_of(answer.get_array()));
    d.embeddings = names;
    if (!install_defaults) co_return;

    // Both sides are lower-cased before comparing, so a stored choice "Foo" matches the catalog id
    // "foo" and counts as present if the engine lists it under either spelling.
    const NameSet installed = installed_keys(*names);
    NameSet chosen;
    for (const auto* list : {&d.settings.sd15_negative_embeddings, &d.settings.sd15_positive_embeddings})
        for (const auto& id : *list) chosen.insert(py_lower(id));
    std::vector<File> want;
    // Walks the catalog rather than the choices: a chosen id without a catalog entry is skipped,
    // and an id in both chosen lists queues its row only once.
    for (const Embedding& e : ALL_EMBEDDINGS()) {
        const std::string id = py_lower(e.id);
        if (chosen.contains(id) && !installed.contains(id)) want.push_back(e.file);
    }
    // The studio asks for these itself: their failure is not a person's.
    if (!want.empty()) d.downloads.add(want, GROUP, downloads::Origin::studio);
}

namespace detail {

// Refreshes first, but a failed read keeps the earlier list, so an unreachable engine still gets
// an answer. The pointer is dereferenced either way, so d.embeddings must already hold a list,
// even an empty one, before the first request.
RouteResult list_embeddings(net::Request&, const CatalogRoutesDeps& d) {
    co_await _refresh_embeddings(d);
    const EmbeddingNames names = d.embeddings;
    const NameSet installed = installed_keys(*names);
    JsonObject o;
    o["selected"] = text_array(d.settings.sd15_negative_embeddings);
    o["positive"] = text_array(d.settings.sd15_positive_embeddings);
    o["catalog"] = rows(NEGATIVE_EMBEDDINGS(), installed);
    o["positive_catalog"] = rows(POSITIVE_EMBEDDINGS(), installed);
    o["installed"] = text_array(*names);
    co_return net::Response::json(o);
}

// Saves the choice, queues the chosen files still lacking, then answers with the listing. The
// order matters, because the queueing step reads the choice back from the settings.
RouteResult set_embeddings(net::Request& req, const CatalogRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    JsonObject patch;
    for (const auto& [from, field] : {std::pair{"selected", "sd15_negative_embeddings"},
                                      std::pair{"positive", "sd15_positive_embeddings"}}) {
        const Json* list = body.if_contains(from);
        // A list that is absent or not an array is left out of the patch, while an empty array is
        // included. One list can thus be sent without touching the other.
        if (!list || !list->is_array()) continue;
        std::vector<std::string> ids = texts_of(list->get_array());
        // Extra ids are cut off without a refusal: of 15 sent, the first 12 are kept.
        if (ids.size() > MAX_CHOSEN) ids.resize(MAX_CHOSEN);
        patch[field] = text_array(ids);
    }
    config::Settings& settings = d.settings;
    co_await config::save_settings_patch(settings, patch);

    std::vector<std::string> sel = settings.sd15_negative_embeddings;
    sel.insert(sel.end(), settings.sd15_positive_embeddings.begin(), settings.sd15_positive_embeddings.end());
    // Uses the list from the last refresh; the engine is asked again only by the final
    // list_embeddings call.
    const NameSet installed = installed_keys(*d.embeddings);
    std::vector<File> want;
    // Chosen ids must equal the catalog id letter for letter here, while the installed lookup
    // ignores case.
    for (const Embedding& e : ALL_EMBEDDINGS())
        if (std::find(sel.begin(), sel.end(), e.id) != sel.end() && !installed.contains(py_lower(e.id)))
            want.push_back(e.file);
    if (!want.empty()) d.downloads.add(want, GROUP);
    co_return co_await list_embeddings(req, d);
}

RouteResult install_embeddings(net::Request& req, const CatalogRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    // `keys` unset: every catalog embedding.
    std::optional<std::vector<std::string>> keys;
    // A value such as null counts as unset and selects the whole catalog. A set value that is not
    // a list is refused before anything is queued.
    if (const Json* value = body.if_contains("keys"); value && truthy(*value)) {
        if (!value->is_array()) throw net::HttpError(KEYS_NOT_A_LIST);
        keys = texts_of(value->get_array());
    }
    std::vector<File> want;
    for (const Embedding& e : ALL_EMBEDDINGS())
        if (!keys || std::find(keys->begin(), keys->end(), e.id) != keys->end()) want.push_back(e.file);
    // Installed files are not filtered out on this route, and ids unknown to the catalog are
    // dropped, so the list passed on can be empty.
    d.downloads.add(want, GROUP);
    co_return downloads_answer(d);
}

}  // namespace detail
}  // namespace velmora::catalog
