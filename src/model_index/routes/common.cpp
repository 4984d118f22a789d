// The helpers the model-manager route files share.
#include "catalog/families.hpp"
#include "comfy/client/client.hpp"
#include "core/py.hpp"
#include "model_index/json_text.hpp"
#include "model_index/routes/handlers.hpp"
#include "model_index/routes/refusals.hpp"
#include "model_paths/folders.hpp"
#include "model_paths/hub_cache.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"

#include <algorithm>

namespace velmora::model_index {

namespace fs = std::filesystem;

// Makes a missing key, null and other falsy values one case, so {"reset": false} behaves like a
// body without reset.
bool empty_member(const JsonObject& body, std::string_view key) {
    const auto* v = body.if_contains(key);
    return !v || !truthy(*v);
}

// Values that are not text are converted, not refused. The at() call cannot miss, because a
// missing key already counts as empty.
std::string text_or_empty(const JsonObject& body, std::string_view key) {
    return empty_member(body, key) ? std::string() : text_of(body.at(key));
}

namespace {

// Keeps the order of the records. Each one is dereferenced, so the list must hold no null record.
JsonArray public_list(const ModelIndex& index, const std::vector<Record>& records) {
    JsonArray out;
    out.reserve(records.size());
    for (const auto& m : records) out.emplace_back(index.public_(*m));
    return out;
}

}  // namespace

// The only wait comes before the index is read, so no other coroutine on this thread can run
// between the lists and leave them out of step. Offline, or without a folder map, the storage
// figures are worked out from an empty map.
asio::awaitable<JsonObject> index_json(const Deps& deps) {
    auto& comfy = deps.comfy;
    auto& index = deps.index;
    JsonObject folders;
    if (comfy.online()) {
        if (const auto map = co_await comfy.folder_paths()) folders = *map;
    }
    JsonObject families;
    for (const auto& [id, name] : catalog::FAMILY_NAMES()) families[id] = name;
    JsonObject answer;
    answer["scanning"] = index.scanning;
    answer["models"] = public_list(index, index.models());
    answer["parts"] = public_list(index, index.parts());
    answer["others"] = public_list(index, index.others());
    answer["loras"] = public_list(index, index.loras());
    answer["families"] = std::move(families);
    answer["storage"] = index.storage_stats(folders);
    answer["favorite_parts"] = index.favorite_parts();
    co_return answer;
}

asio::awaitable<fs::path> _comfy_folder(const Deps& deps, std::string kind) {
    const auto map = co_await deps.comfy.folder_paths();
    std::optional<fs::path> folder;
    if (kind == "preprocessors") {
        folder = model_paths::preprocessors_dir(map.get());
    } else {
        const auto dirs = model_paths::folder_dirs(map.get(), kind);
        // Prefers the folder whose last part is the kind itself: for "loras", "/b/loras" is chosen
        // over an earlier "/a/shared". Without such a folder the first one is taken.
        const auto named = std::find_if(dirs.begin(), dirs.end(),
                                        [&](const std::string& d) { return fs::path(d).filename() == kind; });
        if (named != dirs.end())
            folder = *named;
        else if (!dirs.empty())
            folder = dirs.front();
    }
    // Refused before anything is created. Otherwise the folder exists once this returns, so
    // callers can put files into it.
    if (!folder) throw net::HttpError(NO_FOLDER, {kind});
    co_await net::run_blocking([&] { fs::create_directories(*folder); });
    co_return *folder;
}

// The workflow cache is emptied even when the engine is offline; only the engine's object info
// depends on the connection.
asio::awaitable<void> files_changed(const Deps& deps) {
    if (deps.comfy.online()) co_await deps.comfy.object_info(true);
    deps.invalidate_workflows();
}

// Backslashes are unified first, so both path styles work: "a\b/c.x" gives "c.x". A name that ends
// in a slash gives empty text.
std::string bare_name(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace velmora::model_index
