// Following queued runs through the engine's live events, holding the events
// of prompts not yet routed, and settling runs after a reconnection.
#include "jobs/job_manager.hpp"

#include "comfy/client/client.hpp"
#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "jobs/comfy_errors.hpp"
#include "jobs/events.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::jobs {

namespace {

const Logger log = get_logger("velmora.jobs");

// Room for terminal events of a prompt whose held events reached the limit.
constexpr std::size_t EARLY_TERMINAL_ROOM = 8;

// Data that is no object reads as an empty one, so callers look keys up without checking first.
// The result refers into `data` and must not outlive it.
const JsonObject& fields_of(const Json& data) {
    static const JsonObject empty;
    return data.is_object() ? data.get_object() : empty;
}

// The value's plain textual form.
std::string text_of(const Json& v) {
    return v.is_string() ? std::string(v.get_string()) : py_str(v);
}

// True for an event after which the engine sends a prompt's work no further: success, error,
// interruption, or "executing" whose node is missing or null. An "executing" that names a node,
// such as {"node": "7"}, is ordinary progress.
bool ends_prompt(const std::string& event, const JsonObject& d) {
    if (event == "execution_success" || event == "execution_error" || event == "execution_interrupted")
        return true;
    if (event != "executing") return false;
    const Json* node = d.if_contains("node");
    return !node || node->is_null();
}

std::string title_or(const Job& job, const std::string& node_id, const std::string& fallback) {
    const auto it = job.titles.find(node_id);
    return it != job.titles.end() ? it->second : fallback;
}

// Progress and "executing" events only ever matter by their latest value.
bool supersedes(const std::string& event, const JsonObject& d, const std::string& held_event,
                const Json& held) {
    if (event != held_event) return false;
    if (event == "progress") return true;
    // An "executing" without a node ends the prompt, so it neither replaces a held event nor is
    // replaced by one; otherwise the end of the run could be lost.
    return event == "executing" && !ends_prompt(event, d) && !ends_prompt(held_event, fields_of(held));
}

}  // namespace

// Entry point for the engine's events, registered in the constructor. Connection and queue news go
// straight to the clients; the rest is matched to a run by prompt id and handled now, or held
// until _queue_runs has entered the route.
asio::awaitable<void> JobManager::_on_event(std::optional<std::string> event_name, Json data) {
    if (!event_name) co_return;
    const std::string& event = *event_name;
    const JsonObject& d = fields_of(data);
    if (event == "connection") {
        const bool online = get_bool(d, "online");
        hub(comfy_event(online, comfy.queue_remaining(), comfy.previews()));
        // Events sent while the connection was down did not arrive, so the runs still open are
        // settled by asking the engine.
        if (online) co_await _recover();
        co_return;
    }
    if (event == "status") {
        // A status event arrives over the live connection, so the engine is reported as online.
        hub(comfy_event(true, comfy.queue_remaining(), comfy.previews()));
        co_return;
    }
    std::string prompt_id;
    if (const Json* pid = d.if_contains("prompt_id"); pid && truthy(*pid))
        prompt_id = text_of(*pid);
    else if (event == "preview" && _running)
        prompt_id = *_running;
    if (event != "preview" && _replaying.contains(prompt_id)) {
        // Its held events are being replayed: this one follows them.
        _hold_early(prompt_id, event, data);
        co_return;
    }
    const Route* route = _by_prompt.find(prompt_id);
    if (!route) {
        // The engine can start a prompt before queue_prompt has returned its id here, so events
        // without a route are kept. Previews are not: a late picture is of no use.
        if (event != "preview" && !prompt_id.empty()) _hold_early(prompt_id, event, data);
        co_return;
    }
    co_await _handle(prompt_id, *route, event, data);
}

// Stores an event for _replay_early under two limits: the number of prompts and the number of
// events per prompt. Only the last held event can be superseded, so the order between different
// kinds stays: progress 1, progress 2, executed, progress 3 is held as progress 2, executed,
// progress 3.
void JobManager::_hold_early(const std::string& prompt_id, const std::string& event, const Json& data) {
    auto it = std::find_if(_early.begin(), _early.end(), [&](const auto& e) { return e.first == prompt_id; });
    if (it == _early.end()) {
        if (_early.size() >= EARLY_PROMPTS) {
            // Entries are appended, so the first one found is the oldest. A prompt being replayed
            // is passed over, since its loop still takes events from that entry; when all are
            // being replayed, the new event is dropped.
            const auto victim = std::find_if(_early.begin(), _early.end(),
                                             [&](const auto& e) { return !_replaying.contains(e.first); });
            if (victim == _early.end()) return;
            _early.erase(victim);
        }
        _early.emplace_back(prompt_id, std::deque<Event>{});
        it = std::prev(_early.end());
    }
    std::deque<Event>& held = it->second;
    const JsonObject& d = fields_of(data);
    if (!held.empty() && supersedes(event, d, held.back().first, held.back().second)) {
        held.back().second = data;
        return;
    }
    // A full queue refuses ordinary events but still takes up to EARLY_TERMINAL_ROOM closing ones,
    // so a long backlog does not hide that the run ended.
    const std::size_t room = EARLY_EVENTS_PER_PROMPT + (ends_prompt(event, d) ? EARLY_TERMINAL_ROOM : 0);
    if (held.size() < room) held.emplace_back(event, data);
}

// Hands the held events of a newly routed prompt to _handle, oldest first. While the id is in
// _replaying, _on_event appends new events to the same queue, so they cannot overtake the older
// ones. The route must be entered before the call, because events without one are discarded.
asio::awaitable<void> JobManager::_replay_early(const std::string& prompt_id) {
    _replaying.insert(prompt_id);
    for (;;) {
        // The entry is looked up again on each pass, because _handle may suspend and _early may
        // change meanwhile.
        const auto it =
            std::find_if(_early.begin(), _early.end(), [&](const auto& e) { return e.first == prompt_id; });
        if (it == _early.end()) break;
        if (it->second.empty()) {
            // Nothing suspends between finding the queue empty and leaving _replaying, so no event
            // can be put into a queue that is no longer read.
            _early.erase(it);
            break;
        }
        Event held = std::move(it->second.front());
        it->second.pop_front();
        const Route* route = _by_prompt.find(prompt_id);
        if (!route) continue;
        // A failure in one event is logged and the loop goes on, so the rest are still replayed
        // and the id still leaves _replaying.
        try {
            co_await _handle(prompt_id, *route, held.first, held.second);
        } catch (const std::exception& e) {
            log.error("Listener failed on " + held.first + ": " + e.what());
        }
    }
    _replaying.erase(prompt_id);
}

// Applies one event to its run and publishes the job when something visible changed. The route is
// taken by value: its shared pointer keeps the job, and with it the run it points to, alive if
// _trim drops the job during a wait.
asio::awaitable<void> JobManager::_handle(const std::string& prompt_id, Route route, const std::string& event,
                                          const Json& data) {
    Job& job = *route.job;
    Run& run = *route.run;
    const JsonObject& d = fields_of(data);
    // cancel() has already set the final state, so late events must not revive the run. Only the
    // closing event still counts, to release _running.
    if (run.status == "cancelled") {
        if (ends_prompt(event, d) && _running == prompt_id) _running.reset();
        co_return;
    }
    if (event == "execution_start") {
        _running = prompt_id;
        run.status = "running";
        run.started = Clock::now();
        log.info("Генерация «" + job.workflow_name + "»" + _nth(job, run) + ": старт");
        co_await _publish(job);
    } else if (event == "executing") {
        const Json* node = d.if_contains("node");
        if (!node || node->is_null()) {
            co_await _finalize(route.job, run);
            co_return;
        }
        const std::string id = text_of(*node);
        run.status = "running";
        run.node = title_or(job, id, id);
        co_await _publish(job);
    } else if (event == "progress") {
        const Json* max_v = d.if_contains("max");
        const std::optional<double> given_max = max_v ? as_double(*max_v) : std::nullopt;
        // A missing or zero maximum becomes 1, which avoids a division by zero. Value 5 of 20
        // gives 0.25, and a value beyond the maximum is capped at 1.
        const double mx = given_max && *given_max != 0.0 ? *given_max : 1.0;
        const Json* value_v = d.if_contains("value");
        const double value = value_v ? as_double(*value_v).value_or(0.0) : 0.0;
        run.progress = std::min(1.0, value / mx);
        const double now = Clock::now();
        const auto v = std::int64_t(std::trunc(value));
        // A new series starts at step 0 or 1, when the maximum changes, or when no start time is
        // known. Going from step 20 of 20 to step 3 of 8 restarts the clock with steps = 8, so
        // that step_t0 and step_t1 span one series only.
        if (v <= 1 || std::int64_t(std::trunc(mx)) != run.steps || !run.step_t0) {
            run.steps = std::int64_t(std::trunc(mx));
            run.step_t0 = now;
        }
        run.step_t1 = now;
        if (const Json* node = d.if_contains("node"); node && truthy(*node)) {
            const std::string id = text_of(*node);
            // A node without a title leaves the previous name standing here, whereas "executing"
            // falls back to the node id.
            if (const auto it = job.titles.find(id); it != job.titles.end()) run.node = it->second;
        }
        co_await _publish(job);
    } else if (event == "preview") {
        co_await _preview(job, data);
    } else if (event == "executed") {
        const Json* output = d.if_contains("output");
        const Json* node = d.if_contains("node");
        // A later output of the same node replaces the earlier one.
        if (output && output->is_object()) run.outputs[node ? text_of(*node) : "None"] = *output;
    } else if (event == "execution_success") {
        co_await _finalize(route.job, run);
    } else if (event == "execution_error") {
        run.status = "error";
        run.finished = Clock::now();
        const Json* node_id = d.if_contains("node_id");
        const std::string type = get_str(d, "node_type");
        // The node is named by its title, else by its type, else "node". Title "Sampler" and
        // message "out of memory" with a trailing newline give "Sampler: out of memory".
        const std::string title =
            title_or(job, node_id ? text_of(*node_id) : "None", type.empty() ? "node" : type);
        const Json* message = d.if_contains("exception_message");
        run.error =
            title + ": " + py_strip(message && !message->is_null() ? text_of(*message) : "execution failed");
        run.error_details = _error_report(job, data);
        log.error("Генерация «" + job.workflow_name + "»" + _nth(job, run) + ": ошибка — " + *run.error);
        _running.reset();
        co_await _publish(job);
    } else if (event == "execution_interrupted") {
        run.status = "cancelled";
        run.finished = Clock::now();
        log.info("Генерация «" + job.workflow_name + "»" + _nth(job, run) + ": прервана");
        _running.reset();
        co_await _publish(job);
    }
}

asio::awaitable<void> JobManager::_preview(Job& job, const Json& data) {
    const double t = Clock::monotonic();
    // The limit is per job. After a preview at 10.00 s, one at 10.10 s is dropped, and one at
    // 10.13 s is sent.
    if (t - job.last_preview < PREVIEW_INTERVAL) co_return;  // dropped before any encoding
    job.last_preview = t;
    const JsonObject& d = fields_of(data);
    const Json* mime = d.if_contains("mime");
    const Json* bytes = d.if_contains("bytes");
    hub(preview_event(
        job.id, "data:" + (mime ? text_of(*mime) : std::string()) + ";base64," +
                    base64_encode(bytes && bytes->is_string() ? std::string_view(bytes->get_string()) : "")));
}

// Settles the open runs after a reconnection. A run with a completion entry in the history is
// finalized; one that is neither completed nor active is marked as lost; one still active is left
// to its coming events. When the history of a run cannot be read, that run stays as it is.
asio::awaitable<void> JobManager::_recover() {
    std::optional<std::set<std::string>> active;
    try {
        // The active prompts are read before the histories. In the reverse order, a run ending
        // between the two reads would be missing from both and be taken for lost.
        active = co_await comfy.active_prompt_ids();
    } catch (const std::exception&) {
        // Unknown: no run is failed for lack of it.
    }
    // A copy is walked because the waits below let other work add or erase routes. The copied
    // routes also keep their jobs alive.
    const std::vector<std::pair<std::string, Route>> snapshot(_by_prompt.begin(), _by_prompt.end());
    // A job whose runs the engine lost is published once, when all of them
    // are settled, so that no client sees it still queued with the error of
    // a run lost before the others.
    std::vector<std::shared_ptr<Job>> lost;
    for (const auto& [prompt_id, route] : snapshot) {
        Run& run = *route.run;
        if ((run.status != "queued" && run.status != "running") || !run.prompt_id || run.prompt_id->empty())
            continue;
        JsonObject entry;
        bool readable = true;
        try {
            entry = co_await comfy.history(*run.prompt_id);
        } catch (const std::exception&) {
            readable = false;
        }
        if (!readable) continue;
        const JsonObject* status = get_object(entry, "status");
        const Json* completed = status ? status->if_contains("completed") : nullptr;
        // Only the presence of the flag matters here: false, too, means that the engine is through
        // with the prompt.
        if (completed && !completed->is_null()) {
            co_await _finalize(route.job, run);
        } else if (active && !active->contains(*run.prompt_id)) {
            run.status = "error";
            run.error = "ComfyUI перезапустился во время генерации";
            run.finished = Clock::now();
            if (_running == run.prompt_id) _running.reset();
            if (std::find(lost.begin(), lost.end(), route.job) == lost.end()) lost.push_back(route.job);
        }
    }
    for (const auto& job : lost) co_await _publish(*job);
}

}  // namespace velmora::jobs
