// POST /api/library/upload-url: a picture the browser may not read across
// origins, fetched by the server after proving its address public.
#include "library/routes/routes_internal.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "library/events.hpp"
#include "library/routes/refusals.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

namespace velmora::library::detail {

RouteResult library_upload_url(net::Request& req, const LibraryRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    // A missing or empty value is the empty text; another one is taken in
    // its text form, which the address check refuses.
    const auto* value = body.if_contains("url");
    const std::string url = value && truthy(*value) ? py_strip(py_str(*value)) : std::string();

    FetchedUrl fetched = co_await fetch_url(deps.http, url, deps.url_fetch);
    const std::string name = name_from_url(fetched.url);
    const auto item = co_await net::run_blocking([&]() -> std::optional<JsonObject> {
        try {
            return deps.library.add(std::move(fetched.body), "upload", JsonObject{{"prompt", name}});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    if (!item) throw net::HttpError(NOT_AN_IMAGE);
    deps.broadcast(item_event(*item));
    co_return net::Response::json(*item);
}

}  // namespace velmora::library::detail
