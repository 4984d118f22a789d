// Status, settings, installation, warm-up and freeing engine memory; the
// idea and live-brush handlers are in routes_idea.cpp and routes_live.cpp.
#include "fast/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "fast/fast_ai.hpp"
#include "net/http_error.hpp"
#include "net/validate.hpp"

#include <fstream>
#include <iterator>

namespace velmora::fast {

// Returns the content of an upload whether it was kept in memory or spooled to a temporary file.
std::string detail::part_bytes(const net::FormPart& part) {
    if (!part.spooled()) return part.data;
    std::ifstream in(part.file.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    // Reading through stream buffer iterators does not touch the stream's flags, so this catches a
    // file that could not be opened, which would otherwise pass as empty data.
    if (!in && !in.eof()) throw std::runtime_error("Cannot read the uploaded file");
    return data;
}

namespace {

using detail::RouteResult;

RouteResult fast_status(net::Request&, const FastRoutesDeps& deps) {
    co_return net::Response::json(co_await deps.fast().status());
}

// Changes only the settings named in the body; other keys are ignored. A key present with null
// does overwrite its setting, while an absent key leaves it as it was.
RouteResult fast_settings(net::Request& req, const FastRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject patch = v.json_object();
    v.check();
    FastSettings& s = deps.fast().settings;
    // The pointers lead into the live settings object, so new values are in effect before save()
    // has finished.
    for (const auto& [key, field] : {std::pair<std::string_view, Json*>{"preset", &s.preset},
                                     {"checkpoint", &s.checkpoint},
                                     {"style_lora", &s.style_lora},
                                     {"style_strength", &s.style_strength}})
        if (const Json* value = patch.if_contains(key)) *field = *value;
    co_await deps.fast().save();
    co_return net::Response::json(co_await deps.fast().status());
}

RouteResult fast_install(net::Request& req, const FastRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    // The installer writes into the engine's folders through the local file system, so an engine
    // on another machine is refused with 409.
    const JsonObject st = co_await deps.fast().status();
    if (!st.at("local").as_bool())
        throw net::HttpError(409, "Движок генерации запущен на другом компьютере — установите модели там");
    const Json* preset = body.if_contains("preset");
    // A missing, null or empty preset falls back to the one in the settings.
    const Json& chosen = preset && truthy(*preset) ? *preset : deps.fast().settings.preset;
    // Only starts the background task. The answer comes before any file is fetched, and it is also
    // "ok" when an installation is already running; progress arrives through the download events.
    deps.fast().install(chosen.is_string() ? std::string(chosen.get_string()) : py_str(chosen));
    co_return net::Response::json(JsonObject{{"ok", true}});
}

RouteResult fast_warmup(net::Request&, const FastRoutesDeps& deps) {
    double seconds = 0;
    try {
        seconds = co_await deps.fast().warmup();
    } catch (const FastError& e) {
        throw net::HttpError(409, std::string_view(e.what()));
    }
    co_return net::Response::json(JsonObject{{"seconds", py_round(seconds, 2)}});
}

RouteResult fast_free(net::Request&, const FastRoutesDeps& deps) {
    co_await deps.comfy().free_memory();
    co_return net::Response::json(JsonObject{{"ok", true}});
}

}  // namespace

void register_fast_routes(net::Router& r, FastRoutesDeps deps) {
    // The handlers outlive this function, so each holds a share of the dependencies. The
    // coroutines receive a reference to that shared object, not to a local copy.
    const auto d = std::make_shared<FastRoutesDeps>(std::move(deps));
    const auto bind = [d](RouteResult (*fn)(net::Request&, const FastRoutesDeps&)) {
        return [d, fn](net::Request& req) { return fn(req, *d); };
    };
    // The separate body limit applies just to the two routes that receive pictures, idea and live.
    net::RouteOptions pictures;
    pictures.max_body = MAX_PICTURE_BODY;
    r.get("/api/fast", bind(fast_status));
    r.put("/api/fast/settings", bind(fast_settings));
    r.post("/api/fast/install", bind(fast_install));
    r.post("/api/fast/warmup", bind(fast_warmup));
    r.post("/api/fast/free", bind(fast_free));
    r.post("/api/fast/idea", bind(detail::fast_idea), pictures);
    r.get("/api/fast/idea/{idea_id}", bind(detail::fast_idea_image));
    r.post("/api/fast/idea/{idea_id}/keep", bind(detail::fast_idea_keep));
    r.post("/api/fast/live", bind(detail::fast_live), pictures);
}

}  // namespace velmora::fast
