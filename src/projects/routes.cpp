// Handlers of the project routes: each reads its request, runs one service
// call on the worker pool, maps the not-found error to 404 and announces a
// changed 3D scene or an opened project before it answers.
#include "projects/routes.hpp"

#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_error.hpp"
#include "net/json_body.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"
#include "shared/record.hpp"

#include <memory>

namespace velmora::projects {
namespace {

namespace asio = boost::asio;
using net::json_body;
using net::Request;
using net::Response;
using shared::member;

// What the handlers share. The service is held by reference and must outlive the routes. Each
// handler takes the CtxPtr by value, so its coroutine frame keeps the context alive while it is
// suspended.
struct Ctx {
    Projects& projects;
    std::function<void(Json)> broadcast;
};
using CtxPtr = std::shared_ptr<Ctx>;

// The 404 text for live projects; the two trash handlers that take an id pass "Not found" instead.
const char* const NO_PROJECT = "No such project";

// Runs `fn` on the worker pool; the service's not-found error becomes 404
// with `detail`.
template <class F>
auto service(F fn, const char* detail) -> asio::awaitable<std::invoke_result_t<F&>> {
    // The co_await has to stand inside the try: an exception from the worker is rethrown where the
    // result is awaited. Errors other than NotFoundError pass through unchanged. The function
    // object is moved into the call, but what it captures by reference stays with the handler that
    // awaits this.
    try {
        co_return co_await net::run_blocking(std::move(fn));
    } catch (const NotFoundError&) {
        throw net::HttpError(404, detail);
    }
}

// check() comes before the key is returned, so a handler that calls this first does not reach the
// service with a request the validator refuses.
std::string required_key(const Request& req) {
    net::Validator v(req);
    std::string key = v.require_query("key");
    v.check();
    return key;
}

Response ok() {
    JsonObject out;
    out["ok"] = true;
    return Response::json(out);
}

// One 404 covers both an empty path, from a refused id or an empty key, and a path with no regular
// file. The error_code form makes a failed lookup count as no file instead of throwing. A picture
// keeps its path when its content changes, so "no-cache" makes a browser ask again before it
// reuses its copy.
Response picture(const std::optional<std::filesystem::path>& path, const char* missing) {
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) throw net::HttpError(404, missing);
    return Response::file(*path, "image/png").header("Cache-Control", "no-cache");
}

// The scene is taken from the record the service returned, not from the request body, so a
// listener gets the state after the change even when the request named just a part of it.
Json scene_event(std::string_view pid, const JsonObject& record, std::string_view origin) {
    JsonObject ev;
    ev["type"] = "project-3d";
    ev["id"] = pid;
    ev["scene3d"] = member(record, "scene3d");
    ev["origin"] = origin;
    return ev;
}

// The lambda captures by reference, here and in the other handlers. That holds because the
// coroutine stays suspended, with its frame and ctx alive, until the worker is done.
asio::awaitable<Response> list_projects(Request&, CtxPtr ctx) {
    // The text is written on the worker, straight from the records.
    co_return Response::bytes(co_await net::run_blocking([&] { return ctx->projects.list_json(); }),
                              "application/json");
}

// A name that is not truthy, or is blank after trimming, is passed as nullopt, which leaves the
// choice of name to the service. "  Hat " becomes "Hat", the number 12 becomes "12", and "   "
// becomes nullopt.
asio::awaitable<Response> create_project(Request& req, CtxPtr ctx) {
    const JsonObject body = co_await json_body(req);
    const Json& name_value = member(body, "name");
    std::string name = truthy(name_value) ? py_strip(py_str(name_value)) : std::string();
    std::optional<std::string> given;
    if (!name.empty()) given = std::move(name);
    co_return Response::json(co_await net::run_blocking([&] { return ctx->projects.create(given); }));
}

asio::awaitable<Response> list_projects_trash(Request&, CtxPtr ctx) {
    co_return Response::json(co_await net::run_blocking([&] { return ctx->projects.list_trash(); }));
}

asio::awaitable<Response> restore_project_from_trash(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    co_return Response::json(co_await service([&] { return ctx->projects.restore_trash(pid); }, "Not found"));
}

// The id is handed over explicitly, since the same method called without an argument empties the
// whole trash.
asio::awaitable<Response> purge_project_from_trash(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    co_await service([&] { return ctx->projects.purge_trash(std::string_view(pid)); }, "Not found");
    co_return ok();
}

// No project is named, so there is no not-found case to map and run_blocking is called directly.
asio::awaitable<Response> empty_projects_trash(Request&, CtxPtr ctx) {
    const int n = co_await net::run_blocking([&] { return ctx->projects.purge_trash(); });
    JsonObject out;
    out["purged"] = n;
    co_return Response::json(out);
}

// The events go out after the update has returned, so a 404 or a failed write announces nothing.
// One body may cause both events, the scene first and then the opening. The answer is the record
// the update gave.
asio::awaitable<Response> update_project(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    const JsonObject body = co_await json_body(req);
    const JsonObject record = co_await service([&] { return ctx->projects.update(pid, body); }, NO_PROJECT);
    const Json& origin_value = member(body, "origin");
    // An origin that is absent or not truthy becomes the empty string, a string is taken as it is,
    // and another value becomes its text: 7 gives "7".
    const std::string origin = !truthy(origin_value)     ? std::string()
                               : origin_value.is_string() ? std::string(origin_value.get_string())
                                                          : py_str(origin_value);
    // Sent just when the body brought an object for "scene3d"; a rename alone does not make
    // listeners reload a scene.
    if (member(body, "scene3d").is_object()) ctx->broadcast(scene_event(pid, record, origin));
    if (truthy(member(body, "touch"))) {
        JsonObject ev;
        ev["type"] = "project-open";
        ev["id"] = pid;
        ev["origin"] = origin;
        ctx->broadcast(std::move(ev));
    }
    co_return Response::json(record);
}

asio::awaitable<Response> duplicate_project(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    co_return Response::json(co_await service([&] { return ctx->projects.duplicate(pid); }, NO_PROJECT));
}

asio::awaitable<Response> delete_project(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    co_await service([&] { ctx->projects.delete_(pid); }, NO_PROJECT);
    co_return ok();
}

asio::awaitable<Response> put_project_thumb(Request& req, CtxPtr ctx) {
    // Bodies over THUMB_MAX were refused with 413 while they were read.
    const std::string& pid = req.path_param("pid");
    co_await service([&] { ctx->projects.put_thumb(pid, req.body()); }, NO_PROJECT);
    co_return ok();
}

// The checks run in order before the service is called: first the key, then the body. An empty
// body is answered with 413, so the service gets at least one byte.
asio::awaitable<Response> put_work_thumb(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    const std::string key = required_key(req);
    if (req.body().empty()) throw net::HttpError(413, "Too large");
    co_await service([&] { ctx->projects.put_work_thumb(pid, key, req.body()); }, NO_PROJECT);
    co_return ok();
}

// The path follows from the id and the key alone, so no service call is awaited. A refused id
// arrives in picture() as nullopt and ends as the same 404 as a picture that was not stored.
asio::awaitable<Response> work_thumb(Request& req, CtxPtr ctx) {
    const std::string key = required_key(req);
    co_return picture(ctx->projects.work_thumb_path(req.path_param("pid"), key), "No picture");
}

// The record that delete_work returns is the one after the removal, and its scene goes out in the
// same "project-3d" event that an update sends. The origin comes from the query, "" when absent.
asio::awaitable<Response> delete_work3d(Request& req, CtxPtr ctx) {
    const std::string& pid = req.path_param("pid");
    const std::string key = required_key(req);
    const std::string origin = req.query("origin").value_or("");
    const JsonObject record = co_await service([&] { return ctx->projects.delete_work(pid, key); }, NO_PROJECT);
    ctx->broadcast(scene_event(pid, record, origin));
    co_return ok();
}

asio::awaitable<Response> project_thumb(Request& req, CtxPtr ctx) {
    co_return picture(ctx->projects.thumb_path(req.path_param("pid")), "No thumbnail");
}

}  // namespace

// Builds one context and registers each handler with it. The broadcast function is moved out of
// deps, so deps.broadcast must not be used after that line.
void register_project_routes(net::Router& router, ProjectRoutesDeps deps) {
    using Fn = asio::awaitable<Response> (*)(Request&, CtxPtr);
    auto ctx = std::make_shared<Ctx>(Ctx{deps.projects, std::move(deps.broadcast)});
    // Handlers share one signature, so a plain function pointer is enough. A route that gives no
    // max_body gets net::DEFAULT_MAX_BODY; the two picture uploads set their own.
    const auto add = [&](const char* method, const char* path, const char* name, Fn fn,
                         std::size_t max_body = net::DEFAULT_MAX_BODY) {
        net::RouteOptions options;
        options.name = name;
        options.max_body = max_body;
        // ctx and fn are captured by copy, because this handler outlives both the add lambda and
        // the local ctx. The copy of ctx is what keeps the context alive as long as the route.
        router.add(method, path, [ctx, fn](Request& req) { return fn(req, ctx); }, std::move(options));
    };
    add("GET", "/api/projects", "list_projects", list_projects);
    add("POST", "/api/projects", "create_project", create_project);
    add("GET", "/api/projects/trash", "list_projects_trash", list_projects_trash);
    add("POST", "/api/projects/trash/{pid}/restore", "restore_project_from_trash", restore_project_from_trash);
    add("DELETE", "/api/projects/trash/{pid}", "purge_project_from_trash", purge_project_from_trash);
    // This path also fits the DELETE route "/api/projects/{pid}" below, with "trash" as the id.
    // The fixed path is added ahead of it; keep that order when routes are added or moved.
    add("DELETE", "/api/projects/trash", "empty_projects_trash", empty_projects_trash);
    add("PUT", "/api/projects/{pid}", "update_project", update_project);
    add("POST", "/api/projects/{pid}/duplicate", "duplicate_project", duplicate_project);
    add("DELETE", "/api/projects/{pid}", "delete_project", delete_project);
    add("PUT", "/api/projects/{pid}/thumb", "put_project_thumb", put_project_thumb, THUMB_MAX);
    add("PUT", "/api/projects/{pid}/work-thumb", "put_work_thumb", put_work_thumb, WORK_THUMB_MAX);
    add("GET", "/api/projects/{pid}/work-thumb", "work_thumb", work_thumb);
    add("DELETE", "/api/projects/{pid}/work3d", "delete_work3d", delete_work3d);
    add("GET", "/api/projects/{pid}/thumb", "project_thumb", project_thumb);
}

}  // namespace velmora::projects
