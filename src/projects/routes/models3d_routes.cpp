// Handlers of the body-model routes; the file work runs on the worker pool.
#include "projects/routes/routes_internal.hpp"

#include "config/settings.hpp"
#include "net/loop.hpp"
#include "net/refusals.hpp"
#include "net/validate.hpp"
#include "projects/models3d.hpp"
#include "shared/files.hpp"

namespace velmora::projects {
namespace {

namespace asio = boost::asio;
using net::Request;
using net::Response;

// Shared by the GET handlers that name one model. check() runs before the path is returned, so a
// request the validator refuses causes no file work.
std::string required_path(const Request& req) {
    net::Validator v(req);
    std::string path = v.require_query("path");
    v.check();
    return path;
}

// Used for models and previews alike. "no-cache" lets a browser keep its copy but makes it ask
// before using it again, which matters for files that can be replaced by hand under the same name.
Response no_cache_file(const fs::path& p, const char* type) {
    return Response::file(p, type).header("Cache-Control", "no-cache");
}

}  // namespace

namespace detail {

// The folder is read from the settings before the switch to the worker, and the lambda sees just
// the local copy. The copy lives in the coroutine frame, which outlasts the work because the
// handler awaits it.
RouteResult models3d(Request&, const Models3dRoutesDeps& deps) {
    const fs::path d = deps.settings.models_dir();
    JsonObject out = co_await net::run_blocking([&] { return list_models(d); });
    // The 3D view names the folder when it holds no model yet: the folder is
    // filled by hand, outside the studio.
    out["models_dir"] = d.string();
    co_return Response::json(out);
}

// The path from the query is not joined to the folder here: model_file gets both and returns the
// file to send. This handler catches nothing, so an exception from model_file leaves it unchanged
// and no response is built.
RouteResult models3d_file(Request& req, const Models3dRoutesDeps& deps) {
    const std::string path = required_path(req);
    const fs::path d = deps.settings.models_dir();
    const fs::path file = co_await net::run_blocking([&] { return model_file(d, path); });
    co_return no_cache_file(file, "model/gltf-binary");
}

// Takes the same path as the file route, the model's own and not that of a picture; model_thumb
// turns it into the preview's path.
RouteResult models3d_thumb(Request& req, const Models3dRoutesDeps& deps) {
    const std::string path = required_path(req);
    const fs::path d = deps.settings.models_dir();
    const fs::path file = co_await net::run_blocking([&] { return model_thumb(d, path); });
    co_return no_cache_file(file, "image/png");
}

// The steps feed each other: model_file resolves the model, model_metadata finds the file that
// belongs to it, and that file is read and parsed. They share one worker call, so the loop is held
// up neither by the disk nor by the parsing. The parsed value is answered whole, with no members
// picked out or added.
RouteResult models3d_meta(Request& req, const Models3dRoutesDeps& deps) {
    const std::string path = required_path(req);
    const fs::path d = deps.settings.models_dir();
    Json meta = co_await net::run_blocking([&] {
        const fs::path file = model_metadata(model_file(d, path));
        return parse(read_file(file));
    });
    co_return Response::json(meta);
}

RouteResult models3d_skeleton(Request& req, const Models3dRoutesDeps& deps) {
    // The folder is found on the loop, where the settings live.
    const fs::path d = deps.settings.models_dir();
    // The body is parsed on the worker as well, together with the save. check() must stay between
    // the two: a body that is refused then throws before save_skeleton can touch a file. req and d
    // are captured by reference and stay valid while the handler is suspended.
    std::string backup = co_await net::run_blocking([&] {
        net::Validator v(req);
        const JsonObject body = v.json_object();
        v.check();
        return save_skeleton(d, body);
    });
    JsonObject out;
    out["ok"] = true;
    // What save_skeleton returned, passed on so that the caller can tell where the old metadata
    // went.
    out["backup"] = std::move(backup);
    co_return Response::json(out);
}

}  // namespace detail

void register_models3d_routes(net::Router& router, const Models3dRoutesDeps& deps) {
    using namespace net::schema;
    // The handlers below run long after this call has returned, so they capture the reference that
    // hold gives back and not the deps parameter, which need not live that long.
    const auto& d = router.hold(deps);
    // The query of the three GET routes for a single model. The skeleton route takes its path in
    // the JSON body instead, so it describes the field itself.
    const std::vector<net::Field> model_path = {
        {"path", str(), true, "the model's path in the body-model folder, as the list gives it"}};
    const net::Answer not_found = net::NOT_FOUND;
    const net::Answer no_metadata = NO_METADATA;
    // Just the id is required: a joint may come without an anchor, and an anchor without an
    // offset, so readers of the metadata have to cope with both.
    const Json joint =
        object({{"id", str(), true},
                {"anchor", object({{"offset", array(number()), false, "three numbers"}}), false}});
    // Spells out just the part that a skeleton edit changes. The rest of the file is described in
    // words, since the handler passes it on as stored and does not hold it to a shape.
    const Json metadata = described(
        object({{"skeleton",
                 object({{"joints", array(joint), false},
                         {"skin", map_of(str()), false, "skin part name to its entry"}}),
                 false, "what a skeleton edit changes"}}),
        "the model's metadata file as stored: its parts, morphs and measurements as the tools that made it "
        "wrote them, and its skeleton");
    // The lambda is not a coroutine itself: it starts the one in detail and returns it. That
    // coroutine holds references to the request and the held deps, not to the lambda's captures.
    router.get(
        "/api/models3d", [&d](net::Request& req) { return detail::models3d(req, d); },
        {.name = "models3d",
         .summary = "The installed 3D body models, grouped for a picker",
         .doc = {.answer = object(
                     {{"models",
                       array(object({{"path", str(), true, "the GLB file's path in the body-model folder"},
                                     {"group", str(), true},
                                     {"name", str(), true},
                                     {"part", boolean(), true, "whether the path has a Parts folder"},
                                     {"isBody", boolean(), false, "true on whole bodies and body parts"}})),
                       true, "the manifest's entries with group and name set"},
                      {"models_dir", str(), true,
                       "the body-model folder these come from (filled outside the studio)"}})}});
    router.get("/api/models3d/file", [&d](net::Request& req) { return detail::models3d_file(req, d); },
               {.name = "models3d_file",
                .summary = "One body model's GLB file",
                .doc = {.query = model_path, .answer_type = "model/gltf-binary", .answers = {not_found}}});
    router.get("/api/models3d/thumb", [&d](net::Request& req) { return detail::models3d_thumb(req, d); },
               {.name = "models3d_thumb",
                .summary = "One body model's preview picture",
                .doc = {.query = model_path, .answer_type = "image/png", .answers = {not_found}}});
    // Has two refusals where the file and thumb routes have one, because a model can be present
    // without a metadata file.
    router.get("/api/models3d/meta", [&d](net::Request& req) { return detail::models3d_meta(req, d); },
               {.name = "models3d_meta",
                .summary = "One body model's metadata: parts, morphs, measurements and skeleton",
                .doc = {.query = model_path, .answer = metadata, .answers = {not_found, no_metadata}}});
    // The path is marked optional since a body without one is not refused as malformed but
    // answered 404, as an unknown model is. An offsets member such as {"hip": [0, 1, 0]} gives one
    // joint its new anchor offset; joints that are to stay as they are need not be sent.
    router.put(
        "/api/models3d/skeleton", [&d](net::Request& req) { return detail::models3d_skeleton(req, d); },
        {.name = "models3d_skeleton",
         .summary = "Save skeleton edits into a body model's metadata, backing the old file up",
         .doc = {
             .json = object({{"path", str(), false,
                              "the model's path, as the list gives it; without it the answer is 404"},
                             {"offsets", map_of(array(number())), false,
                              "joint id to its new anchor offset, three numbers"},
                             {"skin", map_of(str()), false,
                              "skin part name to its new entry; only parts the metadata has are changed"}}),
             .answer = object({{"ok", boolean(), true},
                               {"backup", str(), true, "the backup's path in the body-model folder"}}),
             .answers = {not_found, no_metadata}}});
}

}  // namespace velmora::projects
