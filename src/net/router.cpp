/*
 * Holds the route table and carries a request from lookup to answer. handle() resolves the request
 * to a Match, then run_chain() passes it through the middleware to endpoint(), which reads the
 * body, applies the local test and calls the handler. Errors travel as exceptions: known_error()
 * converts the recognised ones inside the middleware, and handle() converts whatever still
 * escapes. Registration appends to a table that resolve() scans in order, so the order of
 * registration decides between overlapping patterns.
 */
#include "net/router.hpp"

#include "net/body_refusals.hpp"
#include "net/http_error.hpp"
#include "net/json_body.hpp"
#include "net/server_log.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace velmora::net {
namespace {

std::string type_name(const std::type_info& t) {
    int status = 0;
    char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : t.name();
    // __cxa_demangle allocates its result with malloc, so it is freed here once copied; freeing
    // null does nothing.
    std::free(name);
    return out;
}

std::string describe(const std::exception_ptr& ep) {
    // Rethrowing is the way to reach the object behind an exception_ptr; typeid on the caught
    // reference then names its dynamic type, not std::exception.
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return type_name(typeid(e)) + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

bool declares(const Route& route, const std::string& code) {
    const auto& answers = route.options.doc.answers;
    const auto is = [&](const Refusal& r) { return r.code() == code; };
    return std::any_of(answers.begin(), answers.end(), [&](const Answer& a) { return a.code == code; }) ||
           (route.options.local_only && is(ONLY_THIS_PC)) || is(NO_ROUTE) || is(METHOD_NOT_ALLOWED) ||
           std::any_of(BODY_REFUSALS.begin(), BODY_REFUSALS.end(), is) ||
           (!route.options.doc.form.empty() && (is(FORM_UNREADABLE) || is(FORM_PART_TOO_LARGE)));
}

// `kind` decides which other members are filled: route and params for a route, allow for
// not_allowed, location for redirect. `route` points into the router's table.
struct Router::Match {
    enum class Kind { route, not_allowed, redirect, not_found };
    Kind kind = Kind::not_found;
    const Route* route = nullptr;
    PathParams params;
    std::string allow;     // 405
    std::string location;  // 307
};

const Route& Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
    // The RoutePattern is built before the push, so a bad pattern throws and leaves the table
    // unchanged. The returned reference stays valid through later registrations because push_back
    // on a deque does not move its elements.
    routes_.push_back({Route::Kind::http,
                       std::move(method),
                       RoutePattern(std::move(pattern)),
                       std::move(options),
                       std::move(handler),
                       {}});
    return routes_.back();
}

const Route& Router::mount(std::string prefix, Handler handler, RouteOptions options) {
    // "/files" becomes "/files/{path:path}": "/files/" matches with an empty path, while "/files"
    // itself does not and can only get there by the redirect in resolve().
    if (prefix.empty() || prefix.back() == '/')
        throw std::invalid_argument("mount prefix " + prefix + " must not end with /");
    routes_.push_back({Route::Kind::mount,
                       "",
                       RoutePattern(prefix + "/{path:path}"),
                       std::move(options),
                       std::move(handler),
                       {}});
    return routes_.back();
}

const Route& Router::websocket(std::string pattern, WsHandler handler, RouteOptions options) {
    routes_.push_back({Route::Kind::websocket,
                       "",
                       RoutePattern(std::move(pattern)),
                       std::move(options),
                       {},
                       std::move(handler)});
    return routes_.back();
}

void Router::use(Middleware middleware) {
    middleware_.push_back(std::move(middleware));
}

const Route* Router::match_websocket(std::string_view path, PathParams* params) const {
    for (const auto& r : routes_)
        if (r.kind == Route::Kind::websocket && r.pattern.match(path, params)) return &r;
    return nullptr;
}

Router::Match Router::resolve(const Request& req) const {
    Match m;
    const std::string& path = req.route_path();
    // The first route that matches the path but not the method. The scan goes on, since a later
    // route may serve the method: with GET "/a" and then POST "/a" registered, a POST passes over
    // the first and takes the second.
    const Route* partial = nullptr;
    for (const auto& r : routes_) {
        if (r.kind == Route::Kind::websocket) continue;
        PathParams params;
        if (!r.pattern.match(path, &params)) continue;
        if (r.kind == Route::Kind::mount || r.method == req.method()) {
            m.kind = Match::Kind::route;
            m.route = &r;
            m.params = std::move(params);
            return m;
        }
        if (!partial) partial = &r;
    }
    // Decided before the redirect. With a GET "/{path:path}" fallback registered, each path
    // starting with "/" matches something, so an unserved POST ends here and not in a 307 or 404.
    if (partial) {
        m.kind = Match::Kind::not_allowed;
        m.allow = partial->method;
        return m;
    }
    // The root is left out because removing its slash would give an empty path.
    if (path != "/") {
        const auto toggled = [](std::string_view p) {
            return p.ends_with('/') ? std::string(p.substr(0, p.size() - 1)) : std::string(p) + "/";
        };
        const std::string other = toggled(path);
        for (const auto& r : routes_) {
            // The method is not compared: a 307 makes the client repeat the same method, and the
            // new request is then resolved in full.
            if (r.kind == Route::Kind::websocket || !r.pattern.match(other)) continue;
            m.kind = Match::Kind::redirect;
            // The path as it came, escapes kept: a client resolves the dot
            // segments of a location, never ours.
            const std::string raw = toggled(req.raw_path());
            const auto host = req.header("host");
            // Without a Host header the location is the path alone.
            m.location = host ? "http://" + *host + raw : raw;
            if (!req.query_string().empty()) m.location += "?" + std::string(req.query_string());
            return m;
        }
    }
    return m;
}

boost::asio::awaitable<Response> Router::handle(Request& req) const {
    // `m` lives in this coroutine's frame, and the whole chain refers to it by reference until the
    // co_await below is done.
    const Match m = resolve(req);
    req.set_path_params(m.params);
    std::exception_ptr error;
    Response res;
    try {
        res = co_await run_chain(req, m, 0);
    } catch (...) {
        error = std::current_exception();
    }
    // Reached by errors thrown in middleware and by endpoint errors that run_chain() did not
    // recognise.
    if (error) res = error_response(req, error);
    co_return res;
}

// Runs the middleware at `index`, handing it a `next` that continues at index + 1. With two
// middlewares the calls go 0, 1, and 2 is the endpoint. A middleware that does not call `next`
// answers in place of everything inside it.
boost::asio::awaitable<Response> Router::run_chain(Request& req, const Match& m, std::size_t index) const {
    if (index < middleware_.size()) {
        // The function passed as `next` is a temporary that lasts until this co_await ends, so a
        // middleware may call it only while it is itself running.
        co_return co_await middleware_[index](
            req, [this, &m, index](Request& r) { return run_chain(r, m, index + 1); });
    }
    std::exception_ptr error;
    Response res;
    try {
        res = co_await endpoint(req, m);
    } catch (...) {
        error = std::current_exception();
    }
    // Recognised errors become responses here, at the innermost step, so middleware sees a 404 or
    // a refusal as an ordinary Response. Others pass through it as exceptions.
    if (error) {
        auto known = known_error(error, req);
        if (!known) std::rethrow_exception(error);
        res = std::move(*known);
    }
    co_return res;
}

void require_this_pc(bool from_this_pc) {
    if (!from_this_pc) throw HttpError(ONLY_THIS_PC);
}

boost::asio::awaitable<Response> Router::endpoint(Request& req, const Match& m) const {
    switch (m.kind) {
        case Match::Kind::route:
            // With BodyMode::deferred nothing is read here and the handler gets the request with
            // its body still unread.
            if (m.route->options.body != BodyMode::deferred) {
                co_await req.read_body({m.route->options.max_body, m.route->options.body});
                // Only a route that declares a JSON body reads one.
                if (m.route->options.doc.json) co_await parse_large_json_body(req);
            }
            // Follows the body, so a refusal thrown while reading it is answered in place of
            // ONLY_THIS_PC.
            if (m.route->options.local_only) require_this_pc(local_test_ && local_test_(req));
            // Only the handler is inside the try: refusals from reading the body or from the local
            // test are not reported to the hook. The error is rethrown after the hook, unless the
            // hook throws one of its own, which then takes its place.
            try {
                co_return co_await m.route->handler(req);
            } catch (const HttpError& e) {
                if (undeclared_ && !declares(*m.route, e.code())) undeclared_(*m.route, e);
                throw;
            }
        case Match::Kind::not_allowed:
            // Thrown, not returned, so that known_error() builds the answer as for other refusals
            // and copies the Allow header onto it.
            throw HttpError(METHOD_NOT_ALLOWED).header("Allow", m.allow);
        case Match::Kind::redirect:
            co_return Response::redirect(m.location, 307);
        case Match::Kind::not_found:
            break;
    }
    throw HttpError(NO_ROUTE);
}

// Returns nullopt when nothing recognises the error, leaving the caller to pass it on or answer
// 500.
std::optional<Response> Router::known_error(const std::exception_ptr& ep, const Request& req) const {
    try {
        std::rethrow_exception(ep);
    } catch (const HttpError& e) {
        Response res = Response::json(e.body(), e.status());
        for (const auto& h : e.headers()) res.header(h.name, h.value);
        return res;
    } catch (const RequestValidationError& e) {
        return Response::json(e.body(), REQUEST_INVALID.status);
    } catch (...) {
    }
    // Tried in registration order, so a handler for a base type registered first hides a later one
    // for a derived type.
    for (const auto& handler : exception_handlers_) {
        try {
            if (auto res = handler(ep, req)) return res;
        } catch (...) {
            // The registered handler itself failed; its own error is logged and answered, not the
            // one it was given.
            return internal_error(req, std::current_exception());
        }
    }
    return std::nullopt;
}

Response Router::error_response(const Request& req, const std::exception_ptr& error) const {
    if (auto known = known_error(error, req)) return std::move(*known);
    return internal_error(req, error);
}

Response Router::internal_error(const Request& req, const std::exception_ptr& error) {
    // The details go to the log; the response carries a fixed text.
    server_log(LogLevel::ERROR,
               "Exception in request " + req.method() + " " + req.path() + ": " + describe(error));
    return Response::text("Internal Server Error", 500);
}

}  // namespace velmora::net
