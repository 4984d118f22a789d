// run: queue a prompt, wait for its verdict on the socket, return its
// history entry; first_image: fetch the first image such an entry lists.
#include "comfy/client/client.hpp"

#include "comfy/client/answers.hpp"
#include "comfy/client/waiter.hpp"
#include "core/py.hpp"
#include "core/scope_exit.hpp"

#include <stdexcept>

namespace velmora::comfy {

namespace {

constexpr int HISTORY_POLLS = 25;
constexpr auto HISTORY_POLL_PAUSE = std::chrono::milliseconds(20);

// `obj[key]` when it is a non-empty record, else nullptr.
const JsonObject* record_member(const JsonObject& obj, std::string_view key) {
    const Json* v = obj.if_contains(key);
    return v && v->is_object() && !v->get_object().empty() ? &v->get_object() : nullptr;
}

bool completed(const JsonObject& entry) {
    const JsonObject* status = record_member(entry, "status");
    if (!status) return false;
    const Json* done = status->if_contains("completed");
    return done && !done->is_null();
}

std::string failure_message(const std::string& event, const Json& data) {
    if (data.is_object())
        if (const Json* text = data.get_object().if_contains("exception_message"); text && truthy(*text))
            return detail::text_form(*text);
    std::string words = event;
    for (char& c : words)
        if (c == '_') c = ' ';
    return words;
}

}  // namespace

asio::awaitable<JsonObject> ComfyClient::run(Json prompt, net::Duration timeout) {
    const std::uint64_t losses = socket_losses_;
    const std::string pid = co_await queue_prompt(std::move(prompt));
    // Nothing is awaited between the answer and the registration, so every
    // verdict is either already among the early ones or still to come,
    // unless the socket was lost while the prompt was on its way: its events
    // went with it, as they do for a run already waiting.
    std::optional<Verdict> verdict = _take_early_verdict(pid);
    if (!verdict && socket_losses_ != losses) throw ComfyError("ComfyUI disconnected");
    if (!verdict) {
        auto waiter = std::make_shared<Waiter>();
        _waiters[pid] = waiter;
        // However the wait ends, the entry goes, unless the socket task
        // removed it already (or another run replaced it).
        const ScopeExit remove_entry{[&] {
            if (const auto it = _waiters.find(pid); it != _waiters.end() && it->second == waiter)
                _waiters.erase(it);
        }};
        co_await net::with_timeout(waiter->ready.wait(), timeout);
        if (waiter->error) std::rethrow_exception(waiter->error);
        verdict = std::move(waiter->verdict);
    }
    if (verdict->event != "execution_success")
        throw ComfyError(failure_message(verdict->event, verdict->data));
    for (int poll = 0; poll < HISTORY_POLLS; ++poll) {
        JsonObject entry = co_await history(pid);
        if (completed(entry)) co_return entry;
        co_await net::sleep_for(HISTORY_POLL_PAUSE);
    }
    co_return co_await history(pid);
}

asio::awaitable<std::optional<std::string>> ComfyClient::first_image(JsonObject hist) {
    const JsonObject* outputs = record_member(hist, "outputs");
    if (!outputs) co_return std::nullopt;
    for (const auto& [node, output] : *outputs) {
        if (!output.is_object()) continue;
        const Json* images = output.get_object().if_contains("images");
        if (!images || !images->is_array() || images->get_array().empty()) continue;
        const Json& image = images->get_array().front();
        if (!image.is_object()) throw std::invalid_argument("An engine image record is not an object");
        const JsonObject& rec = image.get_object();
        const Json* filename = rec.if_contains("filename");
        if (!filename) throw std::invalid_argument("An engine image record has no filename");
        const Json* subfolder = rec.if_contains("subfolder");
        const Json* type = rec.if_contains("type");
        co_return co_await view(detail::text_form(*filename), subfolder ? detail::text_form(*subfolder) : "",
                                type ? detail::text_form(*type) : "output");
    }
    co_return std::nullopt;
}

}  // namespace velmora::comfy
