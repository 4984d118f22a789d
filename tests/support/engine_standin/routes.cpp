// The stand-in's HTTP endpoints and socket route, each also served under
// "/api", behind one middleware that records the call, checks the token and
// gives scripted answers.
#include "support/engine_standin/standin_impl.hpp"

#include "support/engine_standin/model_listing.hpp"
#include "support/engine_standin/prompt_check.hpp"

#include "core/ids.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_error.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace velmora::standin {

namespace {

using net::Request;
using net::Response;
using Impl = EngineStandin::Impl;

// Registers the handlers of every endpoint on the router in the shared `Impl`, behind a middleware
// that each HTTP request passes first. The middleware reads the body, so the handlers can use it
// without waiting, and may answer by itself before a handler is reached. The handlers keep no
// state of their own: posting a prompt checks it and queues it, and the runner later moves it from
// `pending` to `running` and leaves its result in `history`, which the GET handlers read.
// Interrupting works through a flag and an event that the runner looks at between its steps.
constexpr std::size_t MAX_BODY = 64 * 1024 * 1024;
// Files of the user folder report this modification time.
constexpr double USERDATA_MODIFIED = 1767225600.0;

// The handler is passed as an lvalue both times, because moving it into the first registration
// would leave nothing for the "/api" one.
void add(net::Router& router, const std::string& method, const std::string& path, net::Handler handler) {
    router.add(method, path, handler);
    router.add(method, "/api" + path, handler);
}

// Malformed bodies and catalogue refusals both go through here, so a client finds "node_errors" in
// each of them, as an empty object when no node is to blame.
Response rejected(const Rejection& r) {
    JsonObject body;
    body["error"] = r.error;
    body["node_errors"] = r.node_errors;
    return Response::json(body, 400);
}

// Expects 36 characters with hyphens at indexes 8, 13, 18 and 23 and lower-case hex digits
// elsewhere. An upper-case "A" is refused; the version and variant digits are not looked at.
bool canonical_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The entry is positional: number, id, prompt, extra data, output ids. The runner builds its
// history "prompt" array in the same order, so a change here has to be made there too.
Json queue_entry(const QueuedPrompt& p) {
    JsonArray e;
    e.emplace_back(p.number);
    e.emplace_back(p.id);
    e.push_back(p.prompt);
    e.push_back(p.extra_data);
    e.push_back(p.outputs);
    return e;
}

Json status_answer(std::int64_t remaining) {
    JsonObject exec_info;
    exec_info["queue_remaining"] = remaining;
    JsonObject out;
    out["exec_info"] = std::move(exec_info);
    return out;
}

// Compares whole segments between slashes: "a/../b" is caught, while a name such as "a..b" passes.
bool has_parent_segment(std::string_view path) {
    for (const auto& part : py_split(path, "/"))
        if (part == "..") return true;
    return false;
}

// Cuts after the last slash of either kind, so "C:\pics\a.png" gives "a.png". A name that ends in
// a separator gives an empty string, which upload_image refuses.
std::string basename(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// All checks come before any change of state: a refused prompt takes no number, is not recorded in
// `prompts` and never reaches the queue. An accepted one is queued first and answered later, so
// the run may start, or even end, before the client has its answer.
asio::awaitable<Response> post_prompt(Request& req, Impl& im) {
    Json body;
    try {
        body = parse(req.body());
    } catch (const JsonError&) {
        co_return rejected({error_record("invalid_prompt", "Invalid JSON", "", JsonObject{}), JsonObject{}});
    }
    const JsonObject* obj = body.if_object();
    if (!obj || !obj->contains("prompt"))
        co_return rejected({error_record("no_prompt", "No prompt provided", "", JsonObject{}), JsonObject{}});
    // A generated id is the default; one sent by the client replaces it only if it is a canonical
    // UUID, and a bad one refuses the prompt instead of falling back.
    std::string id = uuid4();
    if (const Json* given = obj->if_contains("prompt_id")) {
        if (!given->is_string() || !canonical_uuid(given->get_string()))
            co_return rejected({error_record("invalid_prompt_id", "Invalid prompt_id",
                                             "prompt_id must be a canonical lower-case UUID", JsonObject{}),
                                JsonObject{}});
        id = given->get_string();
    }
    JsonArray outputs;
    if (const auto refusal = check_prompt(obj->at("prompt"), im.catalogue(), outputs))
        co_return rejected(*refusal);

    QueuedPrompt q;
    q.id = id;
    q.prompt = obj->at("prompt");
    const Json* extra = obj->if_contains("extra_data");
    // Anything but an object becomes an empty object, so the queue and history entries hold an
    // object in this place.
    q.extra_data = extra && extra->is_object() ? *extra : Json(JsonObject{});
    q.outputs = std::move(outputs);
    q.client_id = get_str(*obj, "client_id");
    const Json* number = obj->if_contains("number");
    // The counter moves on even when the client brings its own number. With the counter now at 3,
    // a "front" prompt gets -3 and an ordinary one gets 3; an explicit "number" takes precedence
    // over "front".
    ++im.next_number;
    q.number = number && is_number(*number, false) ? py_int(*number)
               : get_bool(*obj, "front")           ? -im.next_number
                                                   : im.next_number;
    // Both are copied out here because `q` is moved into the queue below, and the runner may be
    // done with the prompt while this coroutine still waits.
    const std::int64_t assigned = q.number;
    const auto finished = q.finished;
    im.prompts.push_back(body);
    im.enqueue(std::move(q));
    co_await im.broadcast_status();

    // The event is set when the run ends, however it ends, and also when post_queue drops the
    // prompt, so a prompt deleted while pending still gets its answer.
    if (im.script.finish_before_answer) co_await finished->wait();
    while (im.answers_held) co_await im.answers_released.wait();
    if (im.script.prompt_answer_delay > net::Duration::zero())
        co_await net::sleep_for(im.script.prompt_answer_delay);
    JsonObject answer;
    answer["prompt_id"] = id;
    answer["number"] = assigned;
    answer["node_errors"] = JsonObject{};
    co_return Response::json(answer);
}

// Removes prompts that are still pending; the running one is left to "/interrupt". A body that is
// not JSON or not an object gets the same plain answer, with no change to the queue and no status
// broadcast.
asio::awaitable<Response> post_queue(Request& req, Impl& im) {
    Json body;
    try {
        body = parse(req.body());
    } catch (const JsonError&) {
        co_return Response();
    }
    const JsonObject* obj = body.if_object();
    if (!obj) co_return Response();
    // Entries that are not strings are skipped, and ids that match no pending prompt have no
    // effect.
    std::set<std::string> doomed;
    if (const JsonArray* ids = get_array(*obj, "delete"))
        for (const Json& id : *ids)
            if (id.is_string()) doomed.emplace(id.get_string());
    const bool clear = get_bool(*obj, "clear");
    // The predicate also sets the event of each prompt it removes. Without that, a post_prompt
    // waiting for the prompt to finish would wait forever, since the runner never gets to see it.
    std::erase_if(im.pending, [&](const QueuedPrompt& p) {
        const bool gone = clear || doomed.contains(p.id);
        if (gone) p.finished->set();
        return gone;
    });
    co_await im.broadcast_status();
    co_return Response();
}

// Pages through the history: with entries A, B, C, D, an offset of 1 and a max_items of 2, the
// answer holds B and C.
Response get_history(const Request& req, const Impl& im) {
    // A missing parameter takes the default, a negative one counts as 0, and text that is no
    // integer ends the request with a 400.
    const auto number = [&](const char* name, std::int64_t def) {
        const auto text = req.query(name);
        try {
            return text ? std::max<std::int64_t>(0, py_int(Json(*text))) : def;
        } catch (const ValueError&) {
            throw net::HttpError(BAD_REQUEST, {"invalid " + std::string(name)});
        }
    };
    const std::int64_t offset = number("offset", 0);
    const std::int64_t max_items = number("max_items", std::numeric_limits<std::int64_t>::max());
    JsonObject out;
    std::int64_t index = 0;
    for (const auto& [id, entry] : im.history) {
        if (index++ < offset) continue;
        // Tested before the entry is added, so a max_items of 0 gives an empty object.
        if (std::int64_t(out.size()) >= max_items) break;
        out[id] = entry;
    }
    return Response::json(out);
}

asio::awaitable<Response> upload_image(Request& req, Impl& im) {
    net::MultipartLimits limits;
    // With the threshold at its maximum no part is large enough to be spooled, and the picture can
    // be taken straight from `image->data`.
    limits.spool_threshold = std::numeric_limits<std::size_t>::max();
    net::Form form = co_await req.form(limits);
    // The last "image" part, as Form::get finds it, but ours to move from:
    // the picture's bytes are copied once, into the store.
    net::FormPart* image = nullptr;
    for (net::FormPart& part : form.parts())
        if (part.name == "image") image = &part;
    // This has to come before the file name is dereferenced below, as a plain form field has none.
    if (!image || !image->is_file()) throw net::HttpError(BAD_REQUEST, {"No image part"});
    // The default stands in only for a missing field. An empty "type" field stays empty and is
    // refused below, while a missing one means "input".
    const auto text = [&](const char* name, std::string def) {
        const net::FormPart* part = form.get(name);
        return part ? part->text() : def;
    };
    const std::string type = text("type", "input");
    const std::string subfolder = text("subfolder", "");
    const std::string overwrite = py_lower(text("overwrite", ""));
    const std::string name = basename(*image->filename);
    // Everything is checked before the store is touched, so a refused upload leaves neither a file
    // nor a record.
    if (name.empty() || has_parent_segment(subfolder) ||
        (type != "input" && type != "temp" && type != "output"))
        throw net::HttpError(BAD_REQUEST, {"Bad upload"});
    const bool replace = overwrite == "true" || overwrite == "1";
    // The store picks the final name, and the answer reports that name, not the one asked for.
    // This call must stay ahead of the next statement, which moves the bytes out of the form part.
    const std::string stored = im.files.put_upload(type, subfolder, name, image->data, replace);
    im.uploads.push_back(Upload{*image->filename, stored, subfolder, type, replace, image->content_type,
                                std::move(image->data)});
    JsonObject answer;
    answer["name"] = stored;
    answer["subfolder"] = subfolder;
    answer["type"] = type;
    co_return Response::json(answer);
}

// Folders exist only as prefixes of the stored paths. Paths are returned relative to `dir`, as
// plain strings or, with full_info, as records.
Response list_userdata(const Request& req, const Impl& im) {
    const std::string dir = req.query("dir").value_or("");
    if (dir.empty() || has_parent_segment(dir)) return Response::text("Invalid directory", 400);
    const bool recurse = req.query("recurse") == "true";
    const bool full_info = req.query("full_info") == "true";
    // The closing slash keeps a listing of "work" from matching "workflows/a.json".
    const std::string prefix = dir + "/";
    // As the engine: a folder that nothing was saved into yet does not exist.
    if (std::none_of(im.script.userdata.begin(), im.script.userdata.end(),
                     [&](const auto& entry) { return entry.first.starts_with(prefix); }))
        return Response::text("Directory not found", 404);
    JsonArray out;
    for (const auto& [path, data] : im.script.userdata) {
        if (!path.starts_with(prefix)) continue;
        const std::string rel = path.substr(prefix.size());
        // A slash left in the relative path means a deeper folder. For "a", the file "a/b.json" is
        // listed as "b.json", but "a/c/d.json" appears only with recurse.
        if (!recurse && rel.find('/') != std::string::npos) continue;
        if (!full_info) {
            out.emplace_back(rel);
            continue;
        }
        JsonObject info;
        info["path"] = rel;
        info["size"] = data.size();
        info["modified"] = USERDATA_MODIFIED;
        out.emplace_back(std::move(info));
    }
    return Response::json(out);
}

Response read_userdata(const Request& req, const Impl& im) {
    // The engine serves one path segment: a file below a folder arrives with
    // its "/" percent-encoded.
    std::string_view raw = req.raw_path();
    // Searching for the marker instead of cutting a fixed length serves both route prefixes:
    // "/api/userdata/a%2Fb.json" leaves "a%2Fb.json", which holds no literal slash and so passes
    // the next check.
    raw.remove_prefix(raw.find("/userdata/") + std::string_view("/userdata/").size());
    if (raw.find('/') != std::string_view::npos) throw net::HttpError(ENGINE_NOT_FOUND);
    const std::string& file = req.path_param("file");
    const auto it = im.script.userdata.find(file);
    if (it == im.script.userdata.end() || has_parent_segment(file)) throw net::HttpError(ENGINE_NOT_FOUND);
    return Response::bytes(it->second,
                           file.ends_with(".json") ? "application/json" : "application/octet-stream");
}

}  // namespace

// The handlers capture `im` by reference, so it must outlive every request served by its router.
void register_routes(Impl& im) {
    net::Router& r = im.router;

    r.use([&im](Request& req, const net::Next& next) -> asio::awaitable<Response> {
        const net::BodyOptions opts{MAX_BODY};
        co_await req.read_body(opts);
        // A picture upload's bytes are kept once, in uploads().
        const bool upload = req.path() == "/upload/image" || req.path() == "/api/upload/image";
        // Recorded before the token check, so calls refused with a 403 are listed as well.
        im.calls.push_back(
            Call{req.method(), req.target(), req.headers(), upload ? std::string() : req.body()});
        // With no token set, the header is not looked at.
        if (im.token && req.header("X-Velmora-Internal") != im.token) throw net::HttpError(FORBIDDEN);
        // The key is method, space and raw path, so "GET /queue" and "GET /api/queue" are delayed
        // separately. The delay also holds back canned answers, as it comes first.
        const auto delay = im.script.answer_delays.find(req.method() + " " + std::string(req.raw_path()));
        if (delay != im.script.answer_delays.end()) co_await net::sleep_for(delay->second);
        // Looked up after the delay, so an answer scripted during the wait still counts. A canned
        // answer replaces the handler altogether: a canned "POST /prompt" queues nothing.
        const auto canned = im.canned.find({req.method(), std::string(req.raw_path())});
        if (canned != im.canned.end()) {
            const CannedAnswer& a = canned->second;
            if (a.body.empty()) co_return Response::empty(a.status);
            co_return Response::bytes(a.body, a.content_type, a.status);
        }
        co_return co_await next(req);
    });

    add(r, "GET", "/system_stats", [&im](Request&) -> asio::awaitable<Response> {
        JsonObject out;
        out["system"] = im.script.system;
        out["devices"] = im.script.devices;
        co_return Response::json(out);
    });
    add(r, "GET", "/object_info", [&im](Request&) -> asio::awaitable<Response> {
        co_return Response::bytes(catalogue_text(im.catalogue()), "application/json");
    });
    // An unknown class gives an empty object with a normal status, not a 404.
    add(r, "GET", "/object_info/{node_class}", [&im](Request& req) -> asio::awaitable<Response> {
        const JsonObject all = im.catalogue();
        JsonObject out;
        if (const Json* cls = all.if_contains(req.path_param("node_class")))
            out[req.path_param("node_class")] = *cls;
        co_return Response::json(out);
    });
    add(r, "GET", "/prompt", [&im](Request&) -> asio::awaitable<Response> {
        co_return Response::json(status_answer(im.queue_remaining()));
    });
    add(r, "POST", "/prompt", [&im](Request& req) { return post_prompt(req, im); });
    add(r, "GET", "/queue", [&im](Request&) -> asio::awaitable<Response> {
        JsonArray running, pending;
        // The runner moves a prompt out of `pending` when it starts, so the two lists never show
        // the same queued entry twice.
        if (im.running) running.push_back(queue_entry(*im.running));
        for (const auto& p : im.pending) pending.push_back(queue_entry(p));
        JsonObject out;
        out["queue_running"] = std::move(running);
        out["queue_pending"] = std::move(pending);
        co_return Response::json(out);
    });
    add(r, "POST", "/queue", [&im](Request& req) { return post_queue(req, im); });
    // The body is optional: without a readable "prompt_id", whatever is running is interrupted. An
    // id that is not the running one changes nothing.
    add(r, "POST", "/interrupt", [&im](Request& req) -> asio::awaitable<Response> {
        std::string only;
        try {
            const Json body = parse(req.body());
            if (const JsonObject* obj = body.if_object()) only = get_str(*obj, "prompt_id");
        } catch (const JsonError&) {
        }
        if (im.running && (only.empty() || only == im.running->id)) {
            // The flag carries the request and the event only wakes a runner held in may_continue,
            // so the flag must be set first.
            im.interrupt_requested = true;
            im.resume.set();
        }
        co_return Response();
    });
    add(r, "POST", "/free", [](Request&) -> asio::awaitable<Response> { co_return Response(); });
    add(r, "GET", "/history",
        [&im](Request& req) -> asio::awaitable<Response> { co_return get_history(req, im); });
    // An unknown id, or a prompt that has not finished, gives an empty object, so a client can
    // poll here until its entry appears.
    add(r, "GET", "/history/{prompt_id}", [&im](Request& req) -> asio::awaitable<Response> {
        JsonObject out;
        if (const Json* entry = im.history.if_contains(req.path_param("prompt_id")))
            out[req.path_param("prompt_id")] = *entry;
        co_return Response::json(out);
    });
    add(r, "GET", "/view", [&im](Request& req) -> asio::awaitable<Response> {
        const auto filename = req.query("filename");
        if (!filename) throw net::HttpError(BAD_REQUEST, {"filename is required"});
        // A missing type means "output" and a missing subfolder the top level, which is where a
        // SaveImage node with a plain prefix stores its pictures.
        const std::string* data = im.files.get(req.query("type").value_or("output"),
                                               req.query("subfolder").value_or(""), *filename);
        if (!data) throw net::HttpError(ENGINE_NOT_FOUND);
        const std::string type = filename->ends_with(".png") ? "image/png" : "application/octet-stream";
        co_return Response::bytes(*data, type);
    });
    add(r, "POST", "/upload/image", [&im](Request& req) { return upload_image(req, im); });
    add(r, "GET", "/embeddings",
        [&im](Request&) -> asio::awaitable<Response> { co_return Response::json(im.script.embeddings); });
    add(r, "GET", "/models", [&im](Request&) -> asio::awaitable<Response> {
        JsonArray folders;
        for (const auto& [name, files] : im.script.models) folders.emplace_back(name);
        co_return Response::json(folders);
    });
    add(r, "GET", "/models/{folder}", [&im](Request& req) -> asio::awaitable<Response> {
        const Json* files = im.script.models.if_contains(req.path_param("folder"));
        if (!files) throw net::HttpError(ENGINE_NOT_FOUND);
        co_return Response::json(*files);
    });
    add(r, "GET", "/userdata",
        [&im](Request& req) -> asio::awaitable<Response> { co_return list_userdata(req, im); });
    add(r, "GET", "/userdata/{file:path}",
        [&im](Request& req) -> asio::awaitable<Response> { co_return read_userdata(req, im); });
    add(r, "GET", "/api/experiment/models/{folder}", [&im](Request& req) -> asio::awaitable<Response> {
        co_return Response::json(experiment_models(im.script.folder_paths, req.path_param("folder")));
    });
    add(r, "GET", "/internal/folder_paths",
        [&im](Request&) -> asio::awaitable<Response> { co_return Response::json(im.script.folder_paths); });

    const net::WsHandler socket = [&im](std::shared_ptr<net::WebSocket> ws) {
        return im.serve_socket(std::move(ws));
    };
    r.websocket("/ws", socket);
    r.websocket("/api/ws", socket);
}

}  // namespace velmora::standin
