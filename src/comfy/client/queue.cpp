// The engine's prompt queue and history: queue, interrupt, delete, free,
// the active ids, one prompt's history entry and one output file.
#include "comfy/client/client.hpp"

#include "comfy/client/answers.hpp"
#include "core/py.hpp"

namespace velmora::comfy {

namespace {

constexpr auto QUEUE_LIMIT = std::chrono::seconds(60);
constexpr auto CONTROL_LIMIT = std::chrono::seconds(15);

// The message of a rejected prompt: the error's "message" when the error is
// a record, else the error's (or the whole answer's) text; "HTTP <code>"
// when that comes out empty.
std::string rejection_message(const Json& answer, int status) {
    // {"error": {"message": "Bad node"}} gives "Bad node" and {"error": "busy"} gives "busy". An
    // error record without "message" leaves the text empty, so status 400 gives "HTTP 400".
    const JsonObject* obj = answer.if_object();
    const Json* error = obj ? obj->if_contains("error") : nullptr;
    std::string message;
    if (error && error->is_object()) {
        if (const Json* m = error->get_object().if_contains("message")) message = detail::text_form(*m);
    } else if (error && truthy(*error)) {
        message = detail::text_form(*error);
    } else {
        message = detail::text_form(answer);
    }
    return message.empty() ? "HTTP " + std::to_string(status) : message;
}

// Accepts both entry shapes: a list with the id in second place, so [5, "abc"] adds "abc", or a
// record with "prompt_id". Entries without a non-empty text id are skipped.
void add_prompt_id(const Json& entry, std::set<std::string>& ids) {
    if (const JsonArray* list = entry.if_array()) {
        if (list->size() >= 2 && (*list)[1].is_string() && !(*list)[1].get_string().empty()) {
            ids.emplace((*list)[1].get_string());
        }
        return;
    }
    if (const JsonObject* obj = entry.if_object())
        if (const Json* id = obj->if_contains("prompt_id");
            id && id->is_string() && !id->get_string().empty())
            ids.emplace(id->get_string());
}

}  // namespace

// Returns the id under which the engine will report the prompt's verdict. It does not wait for the
// prompt to run; `run` does that on top of it.
asio::awaitable<std::string> ComfyClient::queue_prompt(Json prompt, bool front, bool preview) {
    JsonObject body;
    body["prompt"] = std::move(prompt);
    body["client_id"] = client_id_;
    // "extra_data" and "front" are left out when not asked for, rather than sent as false.
    if (preview) {
        JsonObject extra;
        extra["preview_method"] = "auto";
        body["extra_data"] = std::move(extra);
    }
    if (front) body["front"] = true;
    net::HttpBody payload = net::BytesBody{dumps(body), "application/json"};
    const auto answer = co_await _request("POST", "/prompt", {}, std::move(payload), QUEUE_LIMIT);
    const Json parsed = co_await detail::parse_answer(answer);
    // Both conditions must hold: an answer of 200 without a "prompt_id" falls through and is
    // thrown as a rejection too, since there would be no id to wait for.
    if (answer.status == 200 && parsed.is_object())
        if (const Json* id = parsed.get_object().if_contains("prompt_id")) co_return detail::text_form(*id);
    const Json* node_errors = parsed.is_object() ? parsed.get_object().if_contains("node_errors") : nullptr;
    throw ComfyError(rejection_message(parsed, answer.status), node_errors ? *node_errors : Json(nullptr));
}

// Without an id, or with an empty one, the body is an empty record that names no prompt.
asio::awaitable<void> ComfyClient::interrupt(std::optional<std::string> prompt_id) {
    JsonObject body;
    if (prompt_id && !prompt_id->empty()) body["prompt_id"] = *prompt_id;
    co_await _post_json("/interrupt", body, CONTROL_LIMIT);
}

// An empty list is still sent, as {"delete": []}.
asio::awaitable<void> ComfyClient::delete_from_queue(std::vector<std::string> prompt_ids) {
    JsonArray ids;
    for (auto& id : prompt_ids) ids.emplace_back(std::move(id));
    JsonObject body;
    body["delete"] = std::move(ids);
    co_await _post_json("/queue", body, CONTROL_LIMIT);
}

// Ends when the request does; nothing here checks that memory was actually released.
asio::awaitable<void> ComfyClient::free_memory() {
    JsonObject body;
    body["unload_models"] = true;
    body["free_memory"] = true;
    co_await _post_json("/free", body, CONTROL_LIMIT);
}

// Running and pending prompts are merged into one set, so an id found in both appears once. An
// answer that is not a record gives an empty set, which a caller cannot tell from an idle queue.
asio::awaitable<std::set<std::string>> ComfyClient::active_prompt_ids() {
    const Json answer = co_await get_json("/queue");
    std::set<std::string> ids;
    const JsonObject* obj = answer.if_object();
    if (!obj) co_return ids;
    for (const char* key : {"queue_running", "queue_pending"})
        if (const JsonArray* entries = get_array(*obj, key))
            for (const Json& entry : *entries) add_prompt_id(entry, ids);
    co_return ids;
}

// An empty record means that the engine has no entry for the prompt; it is not an error. `run`
// relies on this when it polls until the entry is marked completed.
asio::awaitable<JsonObject> ComfyClient::history(std::string prompt_id) {
    // The id is quoted for the path only; the lookup in the answer uses it unquoted, as the
    // engine's key.
    const Json answer = co_await get_json("/history/" + detail::quote_segment(prompt_id));
    if (const JsonObject* obj = answer.if_object())
        if (const Json* entry = obj->if_contains(prompt_id); entry && entry->is_object())
            co_return entry->get_object();
    co_return JsonObject{};
}

// Returns the file's raw bytes. An empty subfolder is still sent as a parameter; first_image
// passes one when the engine's record has none, and "output" for a missing type.
asio::awaitable<std::string> ComfyClient::view(std::string filename, std::string subfolder,
                                               std::string type_) {
    net::QueryParams params;
    params.emplace_back("filename", std::move(filename));
    params.emplace_back("subfolder", std::move(subfolder));
    params.emplace_back("type", std::move(type_));
    co_return co_await get_bytes("/view", std::move(params));
}

}  // namespace velmora::comfy
