// POST /api/prompt/assist/stream: the same request as the plain assist,
// answered as server-sent events. With the engine's streaming node the text
// written so far is relayed as it grows; the cleaned result is the last
// frame, and any failure once the stream has begun travels as a frame too.
#include "prompt/routes/routes_internal.hpp"

#include "comfy/client/client.hpp"
#include "comfy/client/refusals.hpp"
#include "core/ids.hpp"
#include "core/py.hpp"
#include "net/async_queue.hpp"
#include "net/http_error.hpp"
#include "net/task.hpp"
#include "net/validate.hpp"
#include "prompt/routes/refusals.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <stdexcept>

namespace velmora::prompt::detail {

namespace {

// Partial texts of one stream; none marks the end of its run.
using Partials = net::AsyncQueue<std::optional<std::string>>;

std::string sse(const JsonObject& payload) {
    DumpOptions opts;
    opts.ensure_ascii = false;
    return "data: " + dumps(payload, opts) + "\n\n";
}

boost::asio::awaitable<void> done_now() {
    co_return;
}

std::string stream_uuid_hex() {
    std::string id = uuid4();
    std::erase(id, '-');
    return id;
}

// The run task: the run's history entry into `out`, then the end marker,
// however the run ends.
boost::asio::awaitable<void> runner(comfy::ComfyClient& comfy, JsonObject graph, net::Duration limit,
                                    std::shared_ptr<Partials> q, std::shared_ptr<JsonObject> out) {
    struct EndMarker {
        Partials& q;
        ~EndMarker() { q.put(std::nullopt); }
    } end{*q};
    *out = co_await comfy.run(std::move(graph), limit);
}

// The listener and the run task of one stream, released however it ends.
struct StreamRun {
    explicit StreamRun(comfy::ComfyClient& c) : comfy(c) {}
    StreamRun(const StreamRun&) = delete;
    StreamRun& operator=(const StreamRun&) = delete;

    comfy::ComfyClient& comfy;
    comfy::ComfyClient::ListenerId listener = 0;
    net::Task task;

    ~StreamRun() {
        comfy.remove_listener(listener);
        if (task.valid() && !task.done()) task.cancel();
    }
};

// Streaming path: relays the partial texts, returns the run's history entry.
boost::asio::awaitable<JsonObject> relay(comfy::ComfyClient& comfy, TextGraphSpec spec, net::Duration limit,
                                         net::StreamWriter& w) {
    const std::string stream_id(stream_uuid_hex());
    auto q = std::make_shared<Partials>();
    StreamRun run(comfy);
    // Registered before the graph is queued, so no partial text is missed.
    run.listener = comfy.add_listener([q, stream_id](const std::optional<std::string>& ev, const Json& data) {
        const JsonObject* d = data.if_object();
        const Json* sid = d ? d->if_contains("stream_id") : nullptr;
        if (ev == "velmora_text_stream" && sid && sid->is_string() && sid->get_string() == stream_id) {
            const Json* text = d->if_contains("text");
            q->put(text && truthy(*text) ? py_str(*text) : std::string());
        }
        return done_now();
    });
    spec.stream_id = stream_id;
    auto hist = std::make_shared<JsonObject>();
    run.task = net::Task::spawn(co_await boost::asio::this_coro::executor,
                                runner(comfy, build_text_graph(spec), limit, q, hist), "prompt-stream");
    std::string last_partial;
    for (bool ended = false; !ended;) {
        // The texts already waiting go out together in one write, so a
        // burst of partials does not queue up behind one write each.
        std::string frames;
        do {
            std::optional<std::string> item = co_await q->get();
            if (!item) {
                ended = true;
                break;
            }
            if (item->empty() || *item == last_partial) continue;
            last_partial = std::move(*item);
            JsonObject partial;
            partial["text"] = last_partial;
            frames += sse(partial);
        } while (!q->empty());
        if (!frames.empty()) co_await w.write(std::move(frames));
    }
    co_await run.task.join();
    co_return std::move(*hist);
}

// A failure's frame: its words under "error", with the code and data a
// refusal's answer carries, so that a client says it in its own words.
JsonObject error_frame(const net::HttpError& e) {
    return JsonObject{{"error", e.detail()}, {"code", e.code()}, {"params", e.params()}};
}

boost::asio::awaitable<void> event_stream(comfy::ComfyClient& comfy, TextGraphSpec spec, bool streaming,
                                          net::Duration limit, net::StreamWriter& w) {
    const std::string te = spec.te;
    JsonObject frame;
    try {
        JsonObject hist;
        if (streaming)
            hist = co_await relay(comfy, spec, limit, w);
        else
            hist = co_await comfy.run(build_text_graph(spec), limit);
        std::string text = read_answer(hist);
        if (text.empty()) throw net::HttpError(NO_TEXT_ANSWER);
        frame = JsonObject{{"done", true}, {"text", std::move(text)}, {"model", te}};
    } catch (const net::HttpError& e) {
        frame = error_frame(e);
    } catch (const boost::system::system_error& e) {
        // The client went away: nothing more is sent.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        frame = error_frame(net::HttpError(comfy::ENGINE_ERROR, {e.what()}));
    } catch (const std::exception& e) {
        frame = error_frame(net::HttpError(comfy::ENGINE_ERROR, {e.what()}));
    }
    co_await w.write(sse(frame));
}

}  // namespace

RouteResult prompt_assist_stream(net::Request& req, const PromptDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const AssistText checked = check_assist_text(body);
    TextGraphSpec spec = assist_graph_spec(body, checked, require_ready(co_await _local_vl(deps)));
    const auto info = co_await deps.comfy.object_info();
    const bool streaming =
        info && info->is_object() && info->get_object().contains("VelmoraTextGenerateStream");
    co_return net::Response::event_stream([&comfy = deps.comfy, spec = std::move(spec), streaming,
                                           limit = deps.limits.assist](net::StreamWriter& w) {
        return event_stream(comfy, spec, streaming, limit, w);
    });
}

}  // namespace velmora::prompt::detail
