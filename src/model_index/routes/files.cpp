// The model manager's routes that delete and move installed files.
#include "model_index/file_move.hpp"
#include "model_index/routes/handlers.hpp"
#include "model_index/routes/refusals.hpp"
#include "net/refusals.hpp"

#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "model_index/json_text.hpp"
#include "model_paths/preprocessor_names.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"

#include <algorithm>

namespace velmora::model_index {

namespace fs = std::filesystem;

// Deletes one file and maps each expected failure to its own refusal. Only after a successful
// delete are the caches refreshed, the new count broadcast and the index listed, so the answer no
// longer rests on the state before the delete.
RouteResult delete_model_file(net::Request& req, const Deps& d) {
    const auto body = co_await json_body(req);
    const auto key = text_or_empty(body, "key");
    if (key.empty()) throw net::HttpError(net::KEY_REQUIRED);
    auto& index = d.index;
    std::string deleted;
    try {
        deleted = co_await net::run_blocking([&] { return index.delete_file(key); });
    } catch (const NotFoundError&) {
        throw net::HttpError(UNKNOWN_FILE);
    } catch (const FileGoneError&) {
        throw net::HttpError(FILE_GONE);
    } catch (const fs::filesystem_error& e) {
        throw net::HttpError(DELETE_FAILED, {e.code().message()});
    }
    co_await files_changed(d);
    index.broadcast_count();
    auto listing = co_await index_json(d);
    co_return net::Response::json(
        JsonObject{{"ok", true}, {"deleted", deleted}, {"index", std::move(listing)}});
}

// Unlike the single delete, a failing key does not end the request. Its message goes into errors
// and the loop moves on, so ok is true even when some or all keys failed.
RouteResult delete_model_batch(net::Request& req, const Deps& d) {
    const auto body = co_await json_body(req);
    std::vector<std::string> keys;
    // Only a list is walked; any other value names no key.
    if (const auto* v = body.if_contains("keys"); v && v->is_array())
        for (const auto& k : v->get_array())
            if (truthy(k)) keys.push_back(text_of(k));
    if (keys.empty()) throw net::HttpError(KEYS_REQUIRED);
    auto& index = d.index;
    JsonArray deleted, errors;
    for (const auto& key : keys) {
        try {
            deleted.emplace_back(co_await net::run_blocking([&] { return index.delete_file(key); }));
        } catch (const fs::filesystem_error& e) {
            // This handler must stay ahead of the next one: filesystem_error derives from
            // runtime_error, which would otherwise catch it and report the longer what() text.
            errors.emplace_back(key + ": " + e.code().message());
        } catch (const std::runtime_error& e) {
            errors.emplace_back(key + ": " + e.what());
        }
    }
    // The engine is asked once for the whole batch rather than per file, and not at all if nothing
    // was deleted.
    if (!deleted.empty() && d.comfy.online()) co_await d.comfy.object_info(true);
    d.invalidate_workflows();
    index.broadcast_count();
    auto listing = co_await index_json(d);
    co_return net::Response::json(
        JsonObject{{"ok", true}, {"deleted", deleted}, {"errors", errors}, {"index", std::move(listing)}});
}

namespace {

RouteResult move_answer(const Deps& d, const std::string& key) {
    auto listing = co_await index_json(d);
    co_return net::Response::json(JsonObject{{"ok", true}, {"key", key}, {"index", std::move(listing)}});
}

}  // namespace

// Moves a file to another engine folder and takes its override along. The checks run from cheap to
// costly, and the file itself is touched only after all of them pass.
RouteResult move_model_file(net::Request& req, const Deps& d) {
    const auto body = co_await json_body(req);
    const auto key = text_or_empty(body, "key");
    const auto target = text_or_empty(body, "target_folder");
    if (key.empty() ||
        std::find(std::begin(MOVE_TARGETS), std::end(MOVE_TARGETS), target) == std::end(MOVE_TARGETS))
        throw net::HttpError(INVALID_MOVE);
    auto& index = d.index;
    const Record m = index.find(key);
    if (!m) throw net::HttpError(UNKNOWN_FILE);
    // A file already in the target folder counts as success: its key is returned unchanged and the
    // disk is left alone.
    if (m->folder == target) co_return co_await move_answer(d, key);
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused here even if it points
    // to a regular file. With the error code passed in, a missing file gives a refusal instead of
    // an exception.
    if (!fs::is_regular_file(fs::symlink_status(m->path, ec))) throw net::HttpError(FILE_NOT_ON_DISK);
    // Subfolders are dropped on the way: "styles/x.safetensors" moved to "vae" gets the key
    // "vae/x.safetensors". Preprocessors instead get the path that preprocessor_subpath gives for
    // the bare name.
    const auto bare = bare_name(m->name);
    const auto stored = target == "preprocessors" ? model_paths::preprocessor_subpath(bare) : bare;
    const auto target_dir = co_await _comfy_folder(d, target);
    const auto dest = target_dir / stored;
    const auto conflict = net::HttpError(TAKEN, {target, stored});
    const bool moved = co_await net::run_blocking([&] {
        fs::create_directories(dest.parent_path());
        // A dangling link also counts as taken, since links are not followed. A file that appears
        // between this test and the move is caught by move_no_replace, and both cases end in the
        // same refusal.
        if (fs::exists(fs::symlink_status(dest, ec))) return false;
        try {
            move_no_replace(m->path, dest);
        } catch (const DestinationExists&) {
            return false;
        }
        return true;
    });
    if (!moved) throw conflict;
    const auto new_key = target + "/" + stored;
    // The override goes to the new key before the rescan, and the rescan ends before the listing
    // is built, so the answer shows the file in its new place.
    co_await net::run_blocking([&] { index.move_override(key, new_key); });
    co_await files_changed(d);
    co_await index.refresh();
    co_return co_await move_answer(d, new_key);
}

}  // namespace velmora::model_index
