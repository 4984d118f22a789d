// Handlers of the project routes: each reads its request, runs one service
// call on the worker pool, answers 404 when the store has no such project
// and announces a changed 3D scene, an opened project or a change to the
// list of projects before it answers.
#include "projects/routes/routes_internal.hpp"

#include "core/is_file.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/body_refusals.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/refusals.hpp"
#include "net/validate.hpp"
#include "projects/routes/events.hpp"
#include "projects/routes/refusals.hpp"
#include "shared/record.hpp"
#include "shared/routes/route_fields.hpp"

namespace velmora::projects {
namespace {

namespace asio = boost::asio;
using net::Request;
using net::Response;
using shared::member;

// Runs a store call on the worker pool and gives its value; refuses with
// `missing` when the store has no such project (its NotFoundError).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> from_store(F fn, const net::Refusal& missing) {
    // A worker's exception surfaces at the co_await, so the await must stay inside the try for the
    // catch to see it. Only NotFoundError is turned into a refusal; other exceptions go on to the
    // caller. The caller chooses the refusal because the same error means an unknown project on
    // some routes and an entry absent from the trash on others.
    try {
        co_return co_await net::run_blocking(std::move(fn));
    } catch (const NotFoundError&) {
        throw net::HttpError(missing);
    }
}

// Refuses by throwing from check(), so the handlers call it before any store work and can take the
// returned key as present.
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

// The PNG that `find` names when it is a file, both looked at on the worker
// pool; else 404 with `missing`.
template <class F>
asio::awaitable<Response> picture(F find, const net::Refusal& missing) {
    // find is a parameter held in this coroutine's frame, so the reference to it stays good until
    // the worker is done. An empty result from find and a path that is no file both come back as
    // nullopt, and the caller sees one and the same refusal for them.
    const std::optional<std::filesystem::path> path =
        co_await net::run_blocking([&find]() -> std::optional<std::filesystem::path> {
            std::optional<std::filesystem::path> found = find();
            if (found && is_file(*found)) return found;
            return std::nullopt;
        });
    if (!path) throw net::HttpError(missing);
    // The address of a picture stays the same when a new one is uploaded. "no-cache" therefore
    // makes the browser check with the server before it shows a stored copy.
    co_return Response::file(*path, "image/png").header("Cache-Control", "no-cache");
}

// For the routes that carry no JSON body. Create and update read the origin from their body
// instead. An absent origin becomes "", the default that the route descriptions give.
std::string query_origin(const Request& req) {
    return req.query("origin").value_or("");
}

}  // namespace

namespace detail {

// list_json returns finished JSON text, so it is sent as bytes; Response::json would take it for a
// value still to be written out.
RouteResult list_projects(Request&, const ProjectRoutesDeps& d) {
    // The text is written on the worker, straight from the records.
    co_return Response::bytes(co_await net::run_blocking([&] { return d.projects.list_json(); }),
                              "application/json");
}

// The body is validated first, and an unusable name is not an error: null, an empty string or
// blanks lead to nullopt, and the store then picks a name. " Hat " is stored as "Hat" and 12 as
// "12".
RouteResult create_project(Request& req, const ProjectRoutesDeps& d) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const Json& name_value = member(body, "name");
    std::string name = truthy(name_value) ? py_strip(py_str(name_value)) : std::string();
    std::optional<std::string> given;
    if (!name.empty()) given = std::move(name);
    // Called without from_store, since a creation names no existing project that could be missing.
    JsonObject record = co_await net::run_blocking([&] { return d.projects.create(given); });
    // The id comes from the new record because the request has none. The event is sent after the
    // store has returned, so a tab that reads the list on hearing it finds the project there.
    d.broadcast(project_change_event(get_str(record, "id"), ProjectChange::created,
                                     shared::origin_of(member(body, "origin"), "")));
    co_return Response::json(record);
}

RouteResult list_projects_trash(Request&, const ProjectRoutesDeps& d) {
    co_return Response::json(co_await net::run_blocking([&] { return d.projects.list_trash(); }));
}

// Refuses with the general NOT_FOUND, as the id is looked up in the trash and not among the live
// projects. The store's record is both the sign of success and the answer; the event needs just
// the id, which the path already gives.
RouteResult restore_project_from_trash(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    JsonObject record = co_await from_store([&] { return d.projects.restore_trash(pid); }, net::NOT_FOUND);
    d.broadcast(project_change_event(pid, ProjectChange::restored, query_origin(req)));
    co_return Response::json(record);
}

// The explicit string_view selects the removal of one entry; purge_trash() with no argument
// empties the trash. No event is sent, as ProjectChange has no value for a removal for good.
RouteResult purge_project_from_trash(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    co_await from_store([&] { return d.projects.purge_trash(std::string_view(pid)); }, net::NOT_FOUND);
    co_return ok();
}

// Answers with the count that the store returns. As with the removal of one entry, nothing is
// broadcast.
RouteResult empty_projects_trash(Request&, const ProjectRoutesDeps& d) {
    const int n = co_await net::run_blocking([&] { return d.projects.purge_trash(); });
    JsonObject out;
    out["purged"] = n;
    co_return Response::json(out);
}

// The store applies the whole body in one call, and the handler then reads the same body again to
// decide what to announce. Up to three events follow, in a fixed order: renamed, scene changed,
// opened. A body of {"name": " Hat ", "touch": true} sends the first and the last. If the update
// throws, none are sent.
RouteResult update_project(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const JsonObject record = co_await from_store([&] { return d.projects.update(pid, body); }, NO_PROJECT);
    const std::string origin = shared::origin_of(member(body, "origin"), "");
    // Uses the same trimming as create_project, so a blank name, which the route ignores, is not
    // announced as a rename. The test looks at the request alone and does not compare with the
    // former name.
    if (const Json& name = member(body, "name"); truthy(name) && !py_strip(py_str(name)).empty())
        d.broadcast(project_change_event(pid, ProjectChange::renamed, origin));
    // The body decides whether the event is sent, but its content comes from the record. With a
    // merge the body holds just some of the scene, and listeners need the result.
    if (member(body, "scene3d").is_object()) d.broadcast(project_3d_event(pid, record, origin));
    // Independent of the other two: a request that does nothing but mark the project opened sends
    // this event alone.
    if (truthy(member(body, "touch"))) {
        d.broadcast(project_open_event(pid, origin));
    }
    co_return Response::json(record);
}

// Two ids are at work here: pid names the source, while the event carries the id of the copy, read
// from the returned record. To listeners the copy is a created project like any other.
RouteResult duplicate_project(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    JsonObject record = co_await from_store([&] { return d.projects.duplicate(pid); }, NO_PROJECT);
    d.broadcast(project_change_event(get_str(record, "id"), ProjectChange::created, query_origin(req)));
    co_return Response::json(record);
}

// The id in the path is all that the event needs, so the store call returns nothing. It must still
// come first: on an unknown id it throws, and no deletion is announced.
RouteResult delete_project(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    co_await from_store([&] { d.projects.delete_(pid); }, NO_PROJECT);
    d.broadcast(project_change_event(pid, ProjectChange::deleted, query_origin(req)));
    co_return ok();
}

// The worker reads the body straight from the request without a copy. That is sound because the
// handler is suspended, and the request with it, until the store call ends.
RouteResult put_project_thumb(Request& req, const ProjectRoutesDeps& d) {
    // Bodies over THUMB_MAX were refused with 413 while they were read.
    const std::string& pid = req.path_param("pid");
    co_await from_store([&] { d.projects.put_thumb(pid, req.body()); }, NO_PROJECT);
    co_return ok();
}

RouteResult put_work_thumb(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    const std::string key = required_key(req);
    // The upper limit is enforced while the body is read, through the route's max_body; the lower
    // limit of one byte is tested here. Both ends answer 413.
    if (req.body().empty()) throw net::HttpError(net::BODY_TOO_LARGE);
    co_await from_store([&] { d.projects.put_work_thumb(pid, key, req.body()); }, NO_PROJECT);
    co_return ok();
}

// The lambda refers to key, a local of this frame. Awaiting picture here keeps the frame alive
// until the lookup is over; as a plain function that returned picture's awaitable, this would
// leave the reference dangling.
RouteResult work_thumb(Request& req, const ProjectRoutesDeps& d) {
    const std::string key = required_key(req);
    const std::string& pid = req.path_param("pid");
    co_return co_await picture([&] { return d.projects.work_thumb_path(pid, key); }, NO_PICTURE);
}

// The request is read in full before the store is changed, so a missing key costs nothing. The
// returned record holds the scene without the work, and it is sent as an ordinary scene change;
// listeners need no separate case for removals.
RouteResult delete_work3d(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    const std::string key = required_key(req);
    const std::string origin = query_origin(req);
    const JsonObject record =
        co_await from_store([&] { return d.projects.delete_work(pid, key); }, NO_PROJECT);
    d.broadcast(project_3d_event(pid, record, origin));
    co_return ok();
}

// Here the lambda refers to the id inside the request, which outlives the await, so no local copy
// is needed.
RouteResult project_thumb(Request& req, const ProjectRoutesDeps& d) {
    const std::string& pid = req.path_param("pid");
    co_return co_await picture([&] { return d.projects.thumb_path(pid); }, NO_THUMBNAIL);
}

}  // namespace detail

namespace {

// A Project record as the store makes it, with the members an answer adds
// beside them; members the store does not know are passed along.
Json project_schema(std::initializer_list<net::Field> added = {}) {
    using namespace net::schema;
    // The pattern for "doc" allows "canvas" alone or with a suffix of 1 to 16 lower-case letters
    // and digits: "canvas~ab12" fits, "canvas~" and "canvas~AB" do not. It is given as a plain
    // JsonObject to carry that pattern beside the type.
    Json record = object({{"id", str(), true, "main, or 10 lower-case hexadecimal digits"},
                          {"name", str(), true},
                          {"doc", JsonObject{{"type", "string"}, {"pattern", "^canvas(~[a-z0-9]{1,16})?$"}},
                           true, "the project's canvas document"},
                          {"created", number(), true, "seconds since the epoch"},
                          {"modified", number(), true, "seconds since the epoch"},
                          {"scene3d", map_of(any()), true, "the 3D scene state"}});
    // Without additions the record's schema is returned bare. Otherwise allOf joins it with a
    // second object that holds the added members, and an answer must satisfy both. The shared part
    // thus stays in one place however many routes extend it.
    if (added.size() == 0) return record;
    return JsonObject{{"allOf", JsonArray{std::move(record), object(added)}}};
}

}  // namespace

void register_project_routes(net::Router& router, const ProjectRoutesDeps& deps) {
    using namespace net::schema;
    // The lambdas keep this reference for as long as the routes exist. They must not capture deps,
    // which is the caller's and may be gone once registration is over.
    const auto& d = router.hold(deps);
    const net::Field pid{"pid", str(), true, "the project's id"};
    const net::Field work_key{"key", str(), true, "the 3D work's key"};
    // Used by the trash list and by the restore answer. The project list describes its own "thumb"
    // apart from this one, because there the time is an integer in whole seconds and here it may
    // have a fraction.
    const net::Field trash_thumb{"thumb", nullable(number()), true,
                                 "the project picture's modification time; null without one"};
    const Json record = project_schema();
    const Json origin = described(str(), "the caller's tag, passed on in the events");
    // Not required, with "" as the default, which matches what query_origin gives when the
    // parameter is absent. Change the two together.
    const net::Field origin_query{"origin", with_default(origin, ""), false};
    // Made from the same refusal that the handlers throw, so the documented status and text follow
    // the real ones.
    const net::Answer no_project = NO_PROJECT;
    const net::Answer not_in_trash = net::NOT_FOUND;

    // The canvas members are optional and nullable as well, so a client has to handle both an
    // absent width and a null one. "worked3d" and "works3d" cover the same works: the first gives
    // the keys alone, the second adds the times.
    router.get(
        "/api/projects", [&d](net::Request& req) { return detail::list_projects(req, d); },
        {.name = "list_projects",
         .summary = "The projects, latest change first, with their canvas size and 3D works",
         .doc = {
             .answer = array(project_schema(
                 {{"width", nullable(integer()), false, "the canvas width; only once the canvas is saved"},
                  {"height", nullable(integer()), false, "the canvas height; only once the canvas is saved"},
                  {"layers", nullable(integer()), false, "the canvas's layer count; only once it is saved"},
                  {"worked3d", array(str()), true, "the project's 3D work keys, latest first"},
                  {"works3d", array(object({{"key", str(), true}, {"modified", number(), true}})), true},
                  {"thumb", nullable(integer()), true,
                   "the project picture's modification time in whole seconds; null without one"}}))}});
    // No refusal is listed for a bad name, because the handler has none: whatever cannot serve as
    // a name falls back to the store's own choice.
    router.post("/api/projects", [&d](net::Request& req) { return detail::create_project(req, d); },
                {.name = "create_project",
                 .summary = "Create a project",
                 .doc = {.json = object(
                             {{"name", str(), false,
                               "trimmed; absent or blank gives Project <n>; a number is taken as its text"},
                              {"origin", with_default(origin, ""), false}}),
                         .answer = record}});
    router.get("/api/projects/trash", [&d](net::Request& req) { return detail::list_projects_trash(req, d); },
               {.name = "list_projects_trash",
                .summary = "The deleted projects, latest deletion first",
                .doc = {.answer = array(project_schema(
                            {{"deleted_at", number(), true, "seconds since the epoch"},
                             trash_thumb,
                             {"days_left", integer(), true, "whole days until it is removed for good"}}))}});
    // The answer is wider than that of the other record routes: restoring also gives "thumb", so
    // the caller can show the picture without fetching the list again.
    router.post("/api/projects/trash/{pid}/restore",
                [&d](net::Request& req) { return detail::restore_project_from_trash(req, d); },
                {.name = "restore_project_from_trash",
                 .summary = "Bring a deleted project back",
                 .doc = {.query = {origin_query},
                         .path = {pid},
                         .answer = project_schema({trash_thumb}),
                         .answers = {not_in_trash}}});
    router.delete_("/api/projects/trash/{pid}",
                   [&d](net::Request& req) { return detail::purge_project_from_trash(req, d); },
                   {.name = "purge_project_from_trash",
                    .summary = "Remove one deleted project for good",
                    .doc = {.path = {pid}, .answer = ok_answer(), .answers = {not_in_trash}}});
    // "trash" would fit the {pid} of the DELETE route for live projects further down. The two do
    // quite different things, one emptying the trash and one filling it, so keep this fixed path
    // registered ahead of that one.
    router.delete_("/api/projects/trash",
                   [&d](net::Request& req) { return detail::empty_projects_trash(req, d); },
                   {.name = "empty_projects_trash",
                    .summary = "Remove every deleted project for good",
                    .doc = {.answer = object({{"purged", integer(), true, "how many were removed"}})}});
    // Each member is optional, and one request may combine them. The handler itself asks just for
    // a JSON object; what the members do is up to the store. Since "name", "scene3d" and "touch"
    // each have their own event, a new member that other tabs must hear of needs a broadcast in
    // update_project too.
    router.put(
        "/api/projects/{pid}", [&d](net::Request& req) { return detail::update_project(req, d); },
        {.name = "update_project",
         .summary = "Rename a project, change its 3D scene or mark it opened",
         .doc = {
             .path = {pid},
             .json = object(
                 {{"name", str(), false, "the new name, trimmed and cut to 80 characters; blank is ignored"},
                  {"scene3d",
                   object({{"model3d", nullable(str()), false, "the 3D model shown; null clears it"},
                           {"bodies", map_of(any()), false},
                           {"clips", map_of(any()), false},
                           {"fits", map_of(any()), false},
                           {"bodyParts", map_of(any()), false},
                           {"works", map_of(any()), false, "work key to the time of the last work on it"},
                           {"sheets", map_of(any()), false},
                           {"merge", with_default(boolean(), false), false,
                            "true: merge each map given (a null value removes its key); else replace it"}}),
                   false, "changes to the 3D scene; announced to every tab"},
                  {"touch", with_default(boolean(), false), false, "true: mark the project opened now"},
                  {"origin", with_default(origin, ""), false}}),
             .answer = record,
             .answers = {no_project}}});
    router.post("/api/projects/{pid}/duplicate",
                [&d](net::Request& req) { return detail::duplicate_project(req, d); },
                {.name = "duplicate_project",
                 .summary = "Copy a project with its documents and pictures",
                 .doc = {.query = {origin_query}, .path = {pid}, .answer = record, .answers = {no_project}}});
    router.delete_(
        "/api/projects/{pid}", [&d](net::Request& req) { return detail::delete_project(req, d); },
        {.name = "delete_project",
         .summary = "Move a project to the trash",
         .doc = {.query = {origin_query}, .path = {pid}, .answer = ok_answer(), .answers = {no_project}}});
    // THUMB_MAX is the limit that takes effect, applied while the body is read. The figure in the
    // summary is plain text and has to be changed by hand along with the constant.
    router.put("/api/projects/{pid}/thumb",
               [&d](net::Request& req) { return detail::put_project_thumb(req, d); },
               {.name = "put_project_thumb",
                .summary = "Store the project's picture: the request body is its bytes, at most 4,000,000",
                .max_body = THUMB_MAX,
                .doc = {.path = {pid}, .raw = "image/png", .answer = ok_answer(), .answers = {no_project}}});
    // The key travels in the query because the body is the picture itself. Of the range in the
    // summary, max_body covers the upper end and put_work_thumb the lower.
    router.put("/api/projects/{pid}/work-thumb",
               [&d](net::Request& req) { return detail::put_work_thumb(req, d); },
               {.name = "put_work_thumb",
                .summary = "Store a 3D work's picture: the request body is its bytes, 1 to 2,000,000",
                .max_body = WORK_THUMB_MAX,
                .doc = {.query = {work_key},
                        .path = {pid},
                        .raw = "image/png",
                        .answer = ok_answer(),
                        .answers = {no_project}}});
    // Lists NO_PICTURE and not NO_PROJECT: the handler looks for a file and does not ask whether
    // the project exists, so an unknown id gets the same answer as a work without a picture.
    router.get(
        "/api/projects/{pid}/work-thumb", [&d](net::Request& req) { return detail::work_thumb(req, d); },
        {.name = "work_thumb",
         .summary = "A 3D work's picture",
         .doc = {.query = {work_key}, .path = {pid}, .answer_type = "image/png", .answers = {NO_PICTURE}}});
    // The key is required and the origin is not. Both sit in the query, as the request has no body
    // to carry them.
    router.delete_("/api/projects/{pid}/work3d",
                   [&d](net::Request& req) { return detail::delete_work3d(req, d); },
                   {.name = "delete_work3d",
                    .summary = "Remove one 3D work from a project's scene",
                    .doc = {.query = {work_key, origin_query},
                            .path = {pid},
                            .answer = ok_answer(),
                            .answers = {no_project}}});
    router.get("/api/projects/{pid}/thumb", [&d](net::Request& req) { return detail::project_thumb(req, d); },
               {.name = "project_thumb",
                .summary = "The project's picture",
                .doc = {.path = {pid}, .answer_type = "image/png", .answers = {NO_THUMBNAIL}}});
}

}  // namespace velmora::projects
