// The engine's socket messages: text events and binary preview frames,
// parsed into listener events, the queue length and the verdicts of runs.
#include "comfy/client/client.hpp"

#include "comfy/client/waiter.hpp"
#include "core/py.hpp"

#include <stdexcept>

namespace velmora::comfy {

namespace {

// The kind is the big-endian number in a frame's first four bytes. A frame of a kind other than
// these two is ignored without an event.
constexpr std::uint32_t PREVIEW_IMAGE = 1;
constexpr std::uint32_t PREVIEW_IMAGE_WITH_METADATA = 4;
// Verdicts kept for prompts that no run waits for (yet).
constexpr std::size_t EARLY_VERDICTS = 256;

// Preview format codes: 1 JPEG, 2 PNG; any other code is read as JPEG.
std::string_view preview_format(std::uint32_t code) {
    return code == 2 ? "image/png" : "image/jpeg";
}

// Big-endian: the bytes 00 00 01 02 give 258. The step through unsigned char keeps a byte of 0x80
// or more from being sign-extended over the higher bytes. Four bytes must exist from `at` on;
// nothing here checks that, so callers test the length first.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool is_verdict(const std::optional<std::string>& event) {
    return event == "execution_success" || event == "execution_error" || event == "execution_interrupted";
}

// The result refers into `value`, which must outlive it. A throw from here is not caught on the
// reading path: it ends the connection, and the socket loop reconnects after its pause.
const JsonObject& as_record(const Json& value, std::string_view what) {
    if (!value.is_object()) throw std::runtime_error("Engine " + std::string(what) + " is not a JSON object");
    return value.get_object();
}

// `obj[key]`, or an empty record when it is absent or empty.
const Json& member_or_empty(const JsonObject& obj, std::string_view key) {
    // Static because a reference to it is returned. A non-empty value of the wrong type comes back
    // as it is, so callers that need a record still pass it through as_record.
    static const Json empty = JsonObject{};
    const Json* v = obj.if_contains(key);
    return v && truthy(*v) ? *v : empty;
}

}  // namespace

// The queue length and the waiting run are updated before the listeners hear of the event, so a
// listener already sees the new state.
asio::awaitable<void> ComfyClient::_on_text(std::string raw) {
    Json message;
    try {
        message = parse(raw);
    } catch (const JsonError&) {
        co_return;  // not JSON: dropped
    }
    // Text that is not JSON is dropped, but valid JSON that is no object, such as [1], throws
    // here.
    const JsonObject& obj = as_record(message, "message");
    std::optional<std::string> event;
    if (const Json* type = obj.if_contains("type"); type && type->is_string())
        event = std::string(type->get_string());
    const Json& data = member_or_empty(obj, "data");

    // {"status": {"exec_info": {"queue_remaining": 3}}} stores 3; a level that is absent counts as
    // an empty record and stores 0.
    if (event == "status") {
        const Json& status = member_or_empty(as_record(data, "status data"), "status");
        const JsonObject& status_obj = as_record(status, "status");
        static const Json no_exec_info = JsonObject{};
        // Stricter than "status" above: an "exec_info" that is present but null throws instead of
        // reading as empty.
        const Json* exec_info = status_obj.if_contains("exec_info");
        const JsonObject& exec_obj = as_record(exec_info ? *exec_info : no_exec_info, "exec_info");
        const Json* remaining = exec_obj.if_contains("queue_remaining");
        if (!remaining) {
            queue_remaining_ = 0;
        } else if (remaining->is_int64() || remaining->is_uint64()) {
            queue_remaining_ = remaining->to_number<std::int64_t>();
        } else {
            throw std::runtime_error("Engine queue_remaining is not an integer");
        }
    }
    if (is_verdict(event)) {
        const JsonObject& fields = as_record(data, "execution data");
        const Json* pid = fields.if_contains("prompt_id");
        // A missing or non-text id becomes the empty string, which _settle never keeps as an early
        // verdict.
        _settle(pid && pid->is_string() ? std::string(pid->get_string()) : std::string(),
                Verdict{*event, data});
    }
    co_await _emit(event, data);
}

// Two four-byte numbers come first, the second being a format code or a metadata length depending
// on the kind; shorter frames are dropped. `buf` is held by value, so the view into it stays valid
// across the awaits.
asio::awaitable<void> ComfyClient::_on_binary(std::string buf) {
    if (buf.size() < 8) co_return;
    const std::string_view bytes = buf;
    const std::uint32_t kind = read_u32(bytes, 0);
    if (kind == PREVIEW_IMAGE) {
        JsonObject data;
        data["mime"] = preview_format(read_u32(bytes, 4));
        data["bytes"] = bytes.substr(8);
        data["prompt_id"] = nullptr;
        const Json event_data(std::move(data));
        co_await _emit(std::string("preview"), event_data);
    } else if (kind == PREVIEW_IMAGE_WITH_METADATA) {
        const std::size_t length = read_u32(bytes, 4);
        // The length comes from the frame, so it is capped at the frame's end; comparing with size
        // - 8 avoids adding to an unchecked number. In a 20-byte frame, length 5 puts the image at
        // 13, while length 100 gives 20 and an empty image.
        const std::size_t image_at = length > bytes.size() - 8 ? bytes.size() : 8 + length;
        // Unreadable metadata leaves this empty record, so the preview still goes out as
        // image/jpeg with null ids.
        Json meta = JsonObject{};
        try {
            meta = parse(bytes.substr(8, image_at - 8));
        } catch (const JsonError&) {
        }
        const JsonObject& fields = as_record(meta, "preview metadata");
        const auto field = [&](std::string_view key) -> Json {
            const Json* v = fields.if_contains(key);
            return v ? *v : Json(nullptr);
        };
        JsonObject data;
        const Json* mime = fields.if_contains("image_type");
        data["mime"] = mime ? *mime : Json("image/jpeg");
        data["bytes"] = bytes.substr(image_at);
        data["prompt_id"] = field("prompt_id");
        const Json node = field("node_id");
        data["node"] = truthy(node) ? node : field("display_node_id");
        const Json event_data(std::move(data));
        co_await _emit(std::string("preview"), event_data);
    }
}

void ComfyClient::_settle(const std::string& prompt_id, Verdict verdict) {
    // Extracting removes the entry along with the lookup, so a run gets one verdict and a later
    // one for the same id goes to the early list.
    if (const auto node = _waiters.extract(prompt_id)) {
        if (!node.mapped()->done()) node.mapped()->settle(std::move(verdict));
        return;
    }
    if (prompt_id.empty()) return;
    // At the limit the oldest verdict gives way, which bounds the memory taken by prompts nobody
    // here waits for.
    if (early_verdicts_.size() == EARLY_VERDICTS) early_verdicts_.pop_front();
    early_verdicts_.emplace_back(prompt_id, std::move(verdict));
}

// Hands out the oldest verdict kept for the prompt and forgets it. `run` must ask here before it
// registers a waiter, since a verdict that came earlier is not delivered again.
std::optional<ComfyClient::Verdict> ComfyClient::_take_early_verdict(const std::string& prompt_id) {
    for (auto it = early_verdicts_.begin(); it != early_verdicts_.end(); ++it) {
        if (it->first != prompt_id) continue;
        Verdict verdict = std::move(it->second);
        early_verdicts_.erase(it);
        return verdict;
    }
    return std::nullopt;
}

}  // namespace velmora::comfy
