// The stand-in's prompt runner: one prompt at a time, in queue order, each
// walked in dependency order with the engine's socket events, its pictures
// rendered and its history entry kept.
#include "support/engine_standin/standin_impl.hpp"

#include "support/engine_standin/picture_size.hpp"
#include "support/engine_standin/png.hpp"
#include "support/engine_standin/prompt_check.hpp"

#include "core/clock.hpp"
#include "core/py.hpp"
#include "core/scope_exit.hpp"
#include "net/loop.hpp"

#include <algorithm>
#include <tuple>

namespace velmora::standin {

namespace {

// Takes prompts off the shared `pending` queue one by one and plays each as a run: execute walks
// the nodes in dependency order, sends the socket events, stores the rendered pictures and writes
// the history entry. The HTTP handlers steer it through shared state, with `work` waking an idle
// runner and `interrupt_requested` and `resume` reaching a busy one. A run can be held or
// interrupted only where may_continue is awaited, before a node and before each sampler step is
// reported. The script decides on failures, delays, previews and texts.
constexpr std::int64_t MAX_BATCH = 8;
constexpr std::uint32_t PREVIEW_SIZE = 64;

// Only execute tells the last two apart, by the event it sends; the history entry gives both the
// status "error".
enum class Outcome { success, error, interrupted };

// As the engine: previews only when it was started with a preview method
// other than "none" ("--preview-method auto" or "--preview-method=auto");
// what a prompt's extra_data asks for changes nothing.
bool previews_on(const Script& script) {
    const JsonArray* argv = get_array(script.system, "argv");
    if (!argv) return false;
    std::string method;
    // Each match overwrites the one before, so the last option wins: "--preview-method none"
    // followed by "--preview-method=auto" turns previews on.
    for (std::size_t i = 0; i < argv->size(); ++i) {
        const Json& arg = (*argv)[i];
        if (!arg.is_string()) continue;
        const std::string_view a = arg.get_string();
        // The bound check lets a trailing "--preview-method" without a value pass unnoticed,
        // leaving `method` as it was.
        if (a == "--preview-method" && i + 1 < argv->size() && (*argv)[i + 1].is_string())
            method = (*argv)[i + 1].get_string();
        else if (a.starts_with("--preview-method="))
            method = a.substr(a.find('=') + 1);
    }
    return !method.empty() && method != "none";
}

std::int64_t timestamp_ms() {
    return std::int64_t(Clock::now() * 1000);
}

// A missing input, or one that is no number, such as a link to another node, gives the default.
std::int64_t int_input(const JsonObject& inputs, std::string_view key, std::int64_t def) {
    const Json* v = inputs.if_contains(key);
    if (!v || !is_number(*v, false)) return def;
    // Unsigned values may exceed the signed range, so the top bit is dropped: 2^63 + 5 becomes 5,
    // while values below 2^63 stay as they are.
    return v->is_uint64() ? std::int64_t(v->get_uint64() & 0x7fffffffffffffffull) : py_int(*v);
}

// The defaults apply to an output with no sizing node or no seed upstream.
struct Picture {
    std::uint32_t width = DEFAULT_SIZE, height = DEFAULT_SIZE;
    std::int64_t batch = 1;
    std::uint64_t seed = 0;
};

// These are the three values that GET "/view" takes to find the file again.
Json image_record(const std::string& filename, const std::string& subfolder, const std::string& type) {
    JsonObject rec;
    rec["filename"] = filename;
    rec["subfolder"] = subfolder;
    rec["type"] = type;
    return rec;
}

// Most significant byte first, whatever the host's order: 258 gives the bytes 0, 0, 1, 2.
std::string u32_bytes(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The text and the streamed partials of one run's text outputs.
struct ScriptedText {
    std::string text = "stand-in text";
    std::vector<std::string> partials;
};

// Uses up one scripted entry per call, and falls back to the default text once the list is empty.
// An entry is either an object with "text" and "partials" or a plain value that becomes the text.
ScriptedText take_text(JsonArray& texts) {
    ScriptedText out;
    if (texts.empty()) return out;
    // Copied, because the erase below destroys the element that front() refers to.
    const Json entry = texts.front();
    texts.erase(texts.begin());
    if (const JsonObject* o = entry.if_object()) {
        out.text = get_str(*o, "text");
        if (const JsonArray* partials = get_array(*o, "partials"))
            for (const Json& p : *partials) out.partials.push_back(py_str(p));
    } else {
        out.text = py_str(entry);
    }
    return out;
}

// The history keeps its messages as pairs of event type and data.
Json message(std::string_view type, Json data) {
    JsonArray m;
    m.emplace_back(type);
    m.push_back(std::move(data));
    return m;
}

}  // namespace

// Waits while execution is held and tells whether the run may go on. An interrupt ends the wait
// even under a hold, and since the flag stays set for the rest of the run, later calls return
// false at once.
asio::awaitable<bool> EngineStandin::Impl::may_continue() {
    while (execution_held && !interrupt_requested) {
        // The event is cleared before each wait, or an earlier set() would let the loop spin
        // without ever suspending.
        resume.clear();
        co_await resume.wait();
    }
    co_return !interrupt_requested;
}

// Never returns by itself; it ends when it is cancelled.
asio::awaitable<void> EngineStandin::Impl::run_prompts() {
    for (;;) {
        // The queue is tested again after each wake, since a prompt may have been deleted in the
        // meantime.
        while (pending.empty()) {
            work.clear();
            co_await work.wait();
        }
        running = std::move(pending.front());
        pending.pop_front();
        // An interrupt that came too late to stop the previous run would otherwise stop this one.
        interrupt_requested = false;
        // However the run ends (a stop cancels it), the prompt is done with.
        const ScopeExit done{[this] {
            // After a normal end `running` is already empty and nothing is left to do. After an
            // exception or a cancellation this releases whoever waits for the prompt.
            if (!running) return;
            running->finished->set();
            running.reset();
        }};
        co_await broadcast_status();
        co_await execute(*running);
        // Set only once execute has written the history entry, so a waiter that wakes here can
        // read it. `running` is reset before the broadcast so that the status goes out with no
        // prompt running.
        running->finished->set();
        running.reset();
        co_await broadcast_status();
    }
}

// `p` refers to the prompt in `running`, which must stay in place until this returns. The lambdas
// below capture locals by reference and some are coroutines, so each has to be awaited here and
// never detached.
asio::awaitable<void> EngineStandin::Impl::execute(QueuedPrompt& p) {
    const JsonObject& graph = p.prompt.as_object();
    const auto order = execution_order(graph, p.outputs);
    JsonArray messages, executed;
    JsonObject outputs, meta;

    const auto base = [&p] {
        JsonObject data;
        data["prompt_id"] = p.id;
        return data;
    };
    // Sends an event and also keeps it for the history. Events that go straight to send_event,
    // such as "progress" and "executed", are not kept. The data is copied into the messages first
    // and moved into the event last.
    const auto verdict = [&](std::string_view type, JsonObject data) -> asio::awaitable<void> {
        data["timestamp"] = timestamp_ms();
        messages.push_back(message(type, data));
        co_await send_event(p.client_id, type, std::move(data));
    };

    co_await verdict("execution_start", base());
    {
        JsonObject cached;
        JsonArray nodes;
        // The event is sent in any case, with an empty node list unless everything counts as
        // cached.
        if (script.all_cached)
            for (const auto& id : order) nodes.emplace_back(id);
        cached["nodes"] = std::move(nodes);
        cached["prompt_id"] = p.id;
        co_await verdict("execution_cached", std::move(cached));
    }

    // Picture size and seed come from the nearest sizing node and the
    // nearest seed upstream of each output.
    const InputPicture input_picture = [this](const std::string& name) {
        // Splits at the last slash: "a/b/c.png" is looked up as "c.png" in the subfolder "a/b".
        const auto slash = name.rfind('/');
        return slash == std::string::npos ? files.get("input", "", name)
                                          : files.get("input", name.substr(0, slash), name.substr(slash + 1));
    };
    // Size and seed are found independently in one walk, so they may come from different nodes;
    // the first hit for each wins because the walk goes from near to far.
    const auto picture_for = [&](const std::string& id) {
        Picture pic;
        bool sized = false, seeded = false;
        for (const auto& up : upstream(graph, id)) {
            const JsonObject& in = inputs_of(graph, up);
            if (!sized)
                if (const auto size = own_size(graph, up, input_picture)) {
                    std::tie(pic.width, pic.height) = *size;
                    // Only an empty latent node sets the batch, kept between 1 and MAX_BATCH: a
                    // batch_size of 20 gives 8 pictures, and 0 gives one.
                    if (is_empty_latent(class_of(graph, up)))
                        pic.batch = std::clamp<std::int64_t>(int_input(in, "batch_size", 1), 1, MAX_BATCH);
                    sized = true;
                }
            // Having the key is enough to end the search. A seed that is linked from another node
            // is no number, so it counts as 0, and nodes further up are not asked.
            if (!seeded && (in.contains("seed") || in.contains("noise_seed"))) {
                pic.seed = std::uint64_t(int_input(in, in.contains("seed") ? "seed" : "noise_seed", 0));
                seeded = true;
            }
        }
        return pic;
    };

    // Built once and passed to every picture of the run: the prompt, then one chunk for each key
    // of "extra_pnginfo".
    TextChunks texts;
    texts.emplace_back("prompt", dumps(p.prompt));
    if (const JsonObject* extra = p.extra_data.if_object())
        if (const JsonObject* info = get_object(*extra, "extra_pnginfo"))
            for (const auto& [key, value] : *info) texts.emplace_back(std::string(key), dumps(value));

    // Renders and stores the pictures of one output node and returns their records. Only SaveImage
    // writes to "output"; other nodes write to "temp" under a fixed prefix.
    const auto render = [&](const std::string& id, const std::string& cls) -> asio::awaitable<Json> {
        const Picture pic = picture_for(id);
        std::string type = "temp", subfolder, prefix = "ComfyUI_temp_standin";
        if (cls == "SaveImage") {
            type = "output";
            prefix = get_str(inputs_of(graph, id), "filename_prefix", "ComfyUI");
            // A prefix may name a folder: "a/b/img" stores under "a/b" with the prefix "img".
            if (const auto slash = prefix.rfind('/'); slash != std::string::npos) {
                subfolder = prefix.substr(0, slash);
                prefix = prefix.substr(slash + 1);
            }
        }
        JsonArray images;
        for (std::int64_t i = 0; i < pic.batch; ++i) {
            const std::string name = files.next_output_name(type, subfolder, prefix);
            // Rendering runs through run_blocking so that the loop can serve requests and sockets
            // meanwhile. The seed grows with the index, so a batch of 3 with seed 7 uses 7, 8 and
            // 9.
            std::string bytes = co_await net::run_blocking(
                [&] { return render_picture(pic.width, pic.height, pic.seed + std::uint64_t(i), texts); });
            // Stored before the node's "executed" event goes out, so a client can fetch the
            // picture as soon as it hears of it.
            files.put(type, subfolder, name, std::move(bytes));
            images.push_back(image_record(name, subfolder, type));
        }
        co_return images;
    };

    // Sends one preview per step to the prompt's own client, unless previews are off or left to
    // the start options and these do not ask for them.
    const auto previews = [&](const std::string& id, int step) -> asio::awaitable<void> {
        if (script.previews == Previews::off ||
            (script.previews == Previews::as_asked && !previews_on(script)))
            co_return;
        // The step serves as the seed, so the picture changes from step to step.
        const std::string png = render_picture(PREVIEW_SIZE, PREVIEW_SIZE, std::uint64_t(step), {});
        JsonObject info;
        info["image_type"] = "image/png";
        info["node_id"] = id;
        info["prompt_id"] = p.id;
        info["display_node_id"] = id;
        info["parent_node_id"] = nullptr;
        info["real_node_id"] = id;
        const std::string meta_text = dumps_compact(info);
        const std::string plain = u32_bytes(1) + u32_bytes(2) + png;
        // The length ahead of the JSON tells the reader where the picture begins: with 200 bytes
        // of JSON, the PNG starts at byte 208.
        const std::string with_meta =
            u32_bytes(4) + u32_bytes(std::uint32_t(meta_text.size())) + meta_text + png;
        // Iterates over a copy, because each send suspends and sockets may come or go in the
        // meantime.
        const auto targets = connections;
        for (const auto& conn : targets) {
            if (conn->client_id != p.client_id || !conn->ws->is_open()) continue;
            // When previews are as asked, the frame's form is chosen for each connection, so two
            // sockets of one client can get different ones.
            const bool metadata = script.previews == Previews::with_metadata ||
                                  (script.previews == Previews::as_asked && conn->preview_metadata);
            // A socket that fails during the send is passed over, so the run and the other sockets
            // go on.
            try {
                std::string frame = metadata ? with_meta : plain;
                co_await conn->ws->send_binary(std::move(frame));
            } catch (const std::exception&) {
            }
        }
    };

    std::optional<ScriptedText> run_text;  // taken by the first text output
    Outcome outcome = Outcome::success;
    for (const auto& id : order) {
        const std::string cls = class_of(graph, id);
        // Cached nodes skip holds, interrupts, progress and scripted failures, but the output
        // nodes among them still produce their results below.
        if (!script.all_cached) {
            // Asked before "executing" is sent, so a node that never starts is not announced,
            // though the interruption event does name it.
            if (!co_await may_continue()) {
                outcome = Outcome::interrupted;
            } else {
                JsonObject executing = base();
                executing["node"] = id;
                executing["display_node"] = id;
                co_await send_event(p.client_id, "executing", Json(std::move(executing)));
            }
            // A node counts as a sampler when it has a "steps" input; the number of steps played
            // comes from the script, not from that input.
            const bool sampler = inputs_of(graph, id).contains("steps");
            for (int step = 1; outcome == Outcome::success && sampler && step <= script.steps; ++step) {
                if (script.step_delay > net::Duration::zero()) co_await net::sleep_for(script.step_delay);
                // Asked after the delay, so an interrupt that arrives during it stops the run
                // before this step is reported.
                if (!co_await may_continue()) {
                    outcome = Outcome::interrupted;
                    break;
                }
                JsonObject progress;
                progress["value"] = step;
                progress["max"] = script.steps;
                progress["prompt_id"] = p.id;
                progress["node"] = id;
                co_await send_event(p.client_id, "progress", Json(std::move(progress)));
                co_await previews(id, step);
            }
            if (outcome == Outcome::interrupted) {
                JsonObject data = base();
                data["node_id"] = id;
                data["node_type"] = cls;
                data["executed"] = executed;
                co_await verdict("execution_interrupted", std::move(data));
                break;
            }
            // The failure may name a node id or a class; for a class, the first such node in the
            // order fails. It strikes after the node's progress events and before any output, and
            // "executed" lists only the nodes completed earlier.
            if (script.failure && (script.failure->node == id || script.failure->node == cls)) {
                JsonObject data = base();
                data["node_id"] = id;
                data["node_type"] = cls;
                data["executed"] = executed;
                data["exception_message"] = script.failure->exception_message;
                data["exception_type"] = script.failure->exception_type;
                data["traceback"] = JsonArray{};
                data["current_inputs"] = JsonObject{};
                data["current_outputs"] = JsonObject{};
                co_await verdict("execution_error", std::move(data));
                outcome = Outcome::error;
                break;
            }
        }
        const bool text_output = cls == "PreviewAny" || cls == "VelmoraTextGenerateStream";
        if (cls == "SaveImage" || cls == "PreviewImage" || text_output) {
            JsonObject output;
            if (text_output) {
                // Taken once per run, so several text outputs share one text and use up a single
                // scripted entry.
                if (!run_text) run_text = take_text(script.texts);
                // The streaming node reports its text to every socket while
                // it generates, before the run ends.
                if (cls == "VelmoraTextGenerateStream")
                    for (const auto& partial : run_text->partials) {
                        JsonObject ev;
                        ev["stream_id"] = get_str(inputs_of(graph, id), "stream_id");
                        ev["text"] = partial;
                        if (script.on_stream_text) script.on_stream_text(partial);
                        co_await send_event("", "velmora_text_stream", Json(std::move(ev)));
                    }
                output["text"] = JsonArray{Json(run_text->text)};
            } else {
                output["images"] = co_await render(id, cls);
            }
            JsonObject data = base();
            data["node"] = id;
            data["display_node"] = id;
            // Copied here for the event; the next line moves the original into the history's
            // outputs.
            data["output"] = output;
            outputs[id] = std::move(output);
            JsonObject node_meta;
            node_meta["node_id"] = id;
            node_meta["display_node"] = id;
            node_meta["parent_node"] = nullptr;
            node_meta["real_node_id"] = id;
            meta[id] = std::move(node_meta);
            co_await send_event(p.client_id, "executed", Json(std::move(data)));
        }
        // Reached only by completed nodes, since an interruption or a failure leaves the loop
        // earlier.
        executed.emplace_back(id);
    }
    // A successful run closes with "execution_success" and then an "executing" event whose node is
    // null. Interrupted and failed runs send neither.
    if (outcome == Outcome::success) {
        co_await verdict("execution_success", base());
        JsonObject ended = base();
        ended["node"] = nullptr;
        co_await send_event(p.client_id, "executing", Json(std::move(ended)));
    }

    // Must keep the element order of the entries that GET "/queue" returns.
    JsonArray queue_entry;
    queue_entry.emplace_back(p.number);
    queue_entry.emplace_back(p.id);
    queue_entry.push_back(p.prompt);
    queue_entry.push_back(p.extra_data);
    queue_entry.push_back(p.outputs);
    JsonObject status;
    status["status_str"] = outcome == Outcome::success ? "success" : "error";
    status["completed"] = outcome == Outcome::success;
    status["messages"] = std::move(messages);
    JsonObject entry;
    entry["prompt"] = std::move(queue_entry);
    entry["outputs"] = std::move(outputs);
    entry["status"] = std::move(status);
    entry["meta"] = std::move(meta);
    // Written for every outcome, with whatever outputs were made before the stop. A later prompt
    // with the same id replaces the entry.
    history[p.id] = std::move(entry);
}

}  // namespace velmora::standin
