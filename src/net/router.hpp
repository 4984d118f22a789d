// The route table and the one place where requests become answers.
//
// A request is compared with the routes in registration order; the first
// whose pattern matches the path and whose method equals the request's
// serves it. A mount serves its prefix followed by "/" and anything, for
// every method. When only the method differs: 405 {"detail": "Method Not
// Allowed"} with Allow naming the methods of the first route whose pattern
// matched. When nothing matched but the path with a final "/" added (or
// removed) would: 307 to that path. Otherwise 404 {"detail": "Not Found"}.
// A fallback is a plain route such as GET "/{path:path}" registered last.
//
// The middleware chain wraps every HTTP request: routes, mounts, the
// fallback, 404, 405 and 307 alike. Inside it, HttpError, validation errors
// and the registered exception types become their answers; anything else
// that escapes (the middleware included) is logged with the request's method
// and path and answered 500 "Internal Server Error" in plain text.
// WebSocket handshakes are compared with WebSocket routes only and do not
// pass the middleware.
//
// A route handler is a function of the request and the services it needs:
//     router.get("/api/library/{item_id}/thumb",
//                [&lib](net::Request& r) { return library_thumb(r, lib); });
// (the lambda only forwards, so the coroutine keeps no reference to it).
#pragma once

#include "net/asio.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/route_doc.hpp"
#include "net/route_pattern.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

class WebSocket;

class HttpError;

// The refusal of a `local_only` route to a request from another device.
VELMORA_REFUSAL(ONLY_THIS_PC, 403, "Only on this PC");
// The router's own answers when no route serves a path, or not with this
// method (a mount such as static_files() gives them too).
VELMORA_REFUSAL(NO_ROUTE, 404, "Not Found");
VELMORA_REFUSAL(METHOD_NOT_ALLOWED, 405, "Method Not Allowed");
// Refuses with ONLY_THIS_PC unless `from_this_pc`: for a local_only route,
// and for a handler whose test has to follow its request's validation.
void require_this_pc(bool from_this_pc);

// What a route handler returns.
using RouteResult = boost::asio::awaitable<Response>;
using Handler = std::function<RouteResult(Request&)>;
using Next = Handler;
using Middleware = std::function<boost::asio::awaitable<Response>(Request&, const Next&)>;
// Runs a WebSocket route: inspects ws->request() (Host, Origin, cookies,
// peer), then accepts, or refuses by throwing HttpError before accepting, or
// closes with a code (see WebSocket).
using WsHandler = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)>;

struct RouteOptions {
    std::string name;                         // e.g. "status"; for the API description
    std::string summary;                      // one line for the API description
    bool include_in_schema = true;            // false: left out of the API description
    bool local_only = false;                  // 403 ONLY_THIS_PC unless the request comes from this PC
    std::size_t max_body = DEFAULT_MAX_BODY;  // larger bodies: 413, enforced while reading
    BodyMode body = BodyMode::memory;         // file: streamed to a temporary file (Request::body_file)
    RouteDoc doc = {};                        // what it reads and answers, for the API description
};

struct Route {
    enum class Kind { http, mount, websocket };
    Kind kind;
    std::string method;  // "GET", ...; empty for mounts and WebSocket routes
    RoutePattern pattern;
    RouteOptions options;
    Handler handler;       // http and mount
    WsHandler ws_handler;  // websocket
};

// Whether `route` declares the refusal of code `code`: one of its RouteDoc
// answers, ONLY_THIS_PC on a `local_only` route, the router's own NO_ROUTE
// and METHOD_NOT_ALLOWED, or what reading a body refuses (body_refusals.hpp).
bool declares(const Route& route, const std::string& code);

// Called when a route's handler throws an HttpError that its route does
// not declare; the error is answered as always. Tests install one that
// fails, so that each refusal they drive is checked against the route's
// declaration; the server installs none.
using UndeclaredRefusal = std::function<void(const Route&, const HttpError&)>;

class Router {
public:
    Router() = default;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Registration, in table order. Throws std::invalid_argument for a bad
    // pattern.
    const Route& add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});
    const Route& get(std::string pattern, Handler h, RouteOptions o = {}) {
        return add("GET", std::move(pattern), std::move(h), std::move(o));
    }
    const Route& post(std::string pattern, Handler h, RouteOptions o = {}) {
        return add("POST", std::move(pattern), std::move(h), std::move(o));
    }
    const Route& put(std::string pattern, Handler h, RouteOptions o = {}) {
        return add("PUT", std::move(pattern), std::move(h), std::move(o));
    }
    const Route& patch(std::string pattern, Handler h, RouteOptions o = {}) {
        return add("PATCH", std::move(pattern), std::move(h), std::move(o));
    }
    const Route& delete_(std::string pattern, Handler h, RouteOptions o = {}) {
        return add("DELETE", std::move(pattern), std::move(h), std::move(o));
    }
    // Everything under `prefix` + "/" (the rest in path_param("path")), for
    // every method; see static_files() for a folder.
    const Route& mount(std::string prefix, Handler handler, RouteOptions options = {});
    const Route& websocket(std::string pattern, WsHandler handler, RouteOptions options = {});

    // Appends a middleware; the first added is the outermost.
    void use(Middleware middleware);

    // Keeps a route group's dependencies for as long as the router lives, so
    // that its handlers all refer to this one copy:
    //     const auto& d = router.hold(deps);
    //     router.get("/api/x", [&d](Request& r) { return x(r, d); });
    template <class T>
    const T& hold(T value) {
        auto held = std::make_shared<const T>(std::move(value));
        const T& ref = *held;
        held_.push_back(std::move(held));
        return ref;
    }

    // Decides whether a request comes from this PC, for `local_only` routes.
    // Until one is set, such routes refuse every request.
    void set_local_test(std::function<bool(const Request&)> test) { local_test_ = std::move(test); }

    void on_undeclared_refusal(UndeclaredRefusal hook) { undeclared_ = std::move(hook); }

    // Answers errors of type E (or derived from it) that escape a route. The
    // first registered type that matches wins; HttpError and validation
    // errors are answered before any of these.
    template <class E>
    void on_exception(std::function<Response(const Request&, const E&)> handler) {
        exception_handlers_.push_back(
            [h = std::move(handler)](const std::exception_ptr& ep,
                                     const Request& req) -> std::optional<Response> {
                try {
                    std::rethrow_exception(ep);
                } catch (const E& e) {
                    return h(req, e);
                } catch (...) {
                    return std::nullopt;
                }
            });
    }

    // The table in registration order (for the API description).
    const std::deque<Route>& routes() const { return routes_; }

    // Answers one HTTP request: routing, middleware, body reading, handler,
    // error conversion. Never throws.
    boost::asio::awaitable<Response> handle(Request& req) const;

    // The WebSocket route serving `path` (a request's route_path()), with
    // its parameters; nullptr when none does.
    const Route* match_websocket(std::string_view path, PathParams* params) const;

    // The answer for an error that escaped route code: HttpError, validation
    // and registered types as above; anything else is logged with the
    // request's method and path and answered 500 "Internal Server Error" in
    // plain text. Never throws.
    Response error_response(const Request& req, const std::exception_ptr& error) const;

private:
    struct Match;
    Match resolve(const Request& req) const;
    boost::asio::awaitable<Response> run_chain(Request& req, const Match& m, std::size_t index) const;
    boost::asio::awaitable<Response> endpoint(Request& req, const Match& m) const;
    std::optional<Response> known_error(const std::exception_ptr& ep, const Request& req) const;
    static Response internal_error(const Request& req, const std::exception_ptr& error);

    std::deque<Route> routes_;
    std::vector<std::shared_ptr<const void>> held_;
    std::function<bool(const Request&)> local_test_;
    UndeclaredRefusal undeclared_;
    std::vector<Middleware> middleware_;
    std::vector<std::function<std::optional<Response>(const std::exception_ptr&, const Request&)>>
        exception_handlers_;
};

}  // namespace velmora::net
