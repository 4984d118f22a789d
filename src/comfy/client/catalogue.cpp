// The engine's node catalogue and model folders (cached), image uploads,
// the workflows saved in the engine, and one model folder's files.
#include "comfy/client/client.hpp"

#include "comfy/client/answers.hpp"
#include "core/text.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace velmora::comfy {

namespace {

constexpr auto UPLOAD_LIMIT = std::chrono::seconds(60);

// The query of the saved-workflow list, in the engine's order.
net::QueryParams workflow_query() {
    return {{"dir", "workflows"}, {"recurse", "true"}, {"split", "false"}, {"full_info", "true"}};
}

// `info` is null when the engine listed a bare path; "modified" and "size" are then null, so a
// record has the same three keys either way.
Json workflow_record(const std::string& path, const JsonObject* info) {
    const auto member = [&](std::string_view key) -> Json {
        const Json* v = info ? info->if_contains(key) : nullptr;
        return v ? *v : Json(nullptr);
    };
    JsonObject record;
    record["path"] = path;
    record["modified"] = member("modified");
    record["size"] = member("size");
    return record;
}

}  // namespace

asio::awaitable<std::shared_ptr<const Json>> ComfyClient::object_info(bool refresh) {
    // The lock is held across the fetch: callers that arrive meanwhile wait, then find the stored
    // catalogue instead of asking again, unless they want a refresh themselves. A failed GET
    // throws before anything is stored, so the previous catalogue and its revision stay.
    auto guard = co_await _object_info_lock.scoped_lock();
    if (!_object_info || refresh) {
        Json answer = co_await get_json("/object_info");
        _set_object_info(std::make_shared<const Json>(std::move(answer)));
    }
    co_return _object_info;
}

asio::awaitable<std::shared_ptr<const JsonObject>> ComfyClient::folder_paths(bool refresh) {
    auto guard = co_await _folder_paths_lock.scoped_lock();
    if (_folder_paths && !refresh) co_return _folder_paths;
    std::exception_ptr failure;
    try {
        Json answer = co_await get_json("/internal/folder_paths");
        // An empty object or an answer of another shape is not stored, so a failed refresh cannot
        // replace a good map.
        if (answer.is_object() && !answer.get_object().empty()) {
            _folder_paths = std::make_shared<const JsonObject>(std::move(answer.get_object()));
            co_return _folder_paths;
        }
    } catch (...) {
        // C++ allows no co_await inside a catch handler, and the cancellation check below needs
        // one, so the exception is carried out of the block.
        failure = std::current_exception();
    }
    // Every failure gives the stored map or an empty one; only a
    // cancellation of the caller passes.
    if (failure &&
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        std::rethrow_exception(failure);
    if (_folder_paths && !_folder_paths->empty()) co_return _folder_paths;
    // The empty map is returned without being stored, so the next call asks the engine again.
    co_return std::make_shared<const JsonObject>();
}

asio::awaitable<std::string> ComfyClient::upload_image(std::string data, std::string filename,
                                                       std::string subfolder) {
    net::MultipartBody form;
    // `filename` is copied, not moved, because it is needed below when the answer names no file;
    // `data` is not used again.
    form.parts.emplace_back(net::FormFile{"image", filename, "image/png", std::move(data)});
    form.parts.emplace_back(net::FormField{"subfolder", std::move(subfolder)});
    form.parts.emplace_back(net::FormField{"type", "input"});
    form.parts.emplace_back(net::FormField{"overwrite", "true"});
    net::HttpBody payload = std::move(form);
    const auto answer = co_await _request("POST", "/upload/image", {}, std::move(payload), UPLOAD_LIMIT);
    if (answer.status != 200) throw ComfyError("Upload failed: HTTP " + std::to_string(answer.status));
    const Json parsed = co_await detail::parse_answer(answer);
    // The engine's own name and subfolder take precedence over what was sent. With "a.png" and
    // "velmora" the result is "velmora/a.png"; with an empty or absent subfolder it is just
    // "a.png". An answer that is no object falls back to the sent name without a folder.
    const JsonObject* obj = parsed.if_object();
    const Json* name = obj ? obj->if_contains("name") : nullptr;
    const Json* folder = obj ? obj->if_contains("subfolder") : nullptr;
    const std::string stored = name ? detail::text_form(*name) : filename;
    const std::string where = folder ? detail::text_form(*folder) : "";
    if (where.empty()) co_return stored;
    co_return where + "/" + stored;
}

asio::awaitable<JsonArray> ComfyClient::list_user_workflows() {
    // A fresh engine has no workflows folder yet and answers 404 ("Directory
    // not found"): it has no saved workflows.
    const std::optional<Json> answer = co_await _get_json_unless_missing("/api/userdata", workflow_query());
    JsonArray kept;
    // A 404 and an answer that is no array both end in an empty list; other failures have already
    // thrown.
    const JsonArray* entries = answer ? answer->if_array() : nullptr;
    if (!entries) co_return kept;
    for (const Json& entry : *entries) {
        const JsonObject* info = entry.if_object();
        std::string path;
        if (entry.is_string()) {
            path = entry.get_string();
        } else if (info) {
            // A record without a text "path" leaves `path` empty, so the suffix test below drops
            // it.
            if (const Json* p = info->if_contains("path"); p && p->is_string()) path = p->get_string();
        } else {
            continue;  // neither a record nor a path
        }
        if (!ends_with(py_lower(path), ".json")) continue;
        // Backslashes in listed paths become slashes, so "sub\a.json" is recorded as "sub/a.json".
        std::replace(path.begin(), path.end(), '\\', '/');
        kept.push_back(workflow_record(path, info));
    }
    co_return kept;
}

asio::awaitable<Json> ComfyClient::read_user_workflow(std::string path) {
    // Folder and path are quoted together as one segment: "sub/a.json" is requested as
    // "/api/userdata/workflows%2Fsub%2Fa.json". The raw bytes are fetched, so no charset header is
    // consulted, and checking UTF-8 before parsing lets the error name the file.
    const std::string bytes =
        co_await get_bytes("/api/userdata/" + detail::quote_segment("workflows/" + path));
    if (!valid_utf8(bytes)) throw std::runtime_error("The saved workflow is not valid UTF-8: " + path);
    co_return parse(bytes);
}

asio::awaitable<Json> ComfyClient::models(std::string folder) {
    // Empty means that the GET raised ComfyError; a JSON null from the engine is an answer and is
    // returned as it is. Other exceptions, such as the std::logic_error of a client not started,
    // pass to the caller.
    std::optional<Json> answer;
    try {
        answer = co_await get_json("/models/" + detail::quote_segment(folder));
    } catch (const ComfyError&) {
    }
    if (!answer) answer = JsonArray{};
    co_return std::move(*answer);
}

}  // namespace velmora::comfy
