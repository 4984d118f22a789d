// The download-control routes: cancel, clear, and resuming or deleting the
// ".part" leftovers of interrupted downloads that the catalog lists.
#include "catalog/routes/routes_detail.hpp"
#include "comfy/client/client.hpp"
#include "config/settings.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "downloads/downloads.hpp"
#include "downloads/part_scan.hpp"
#include "model_index/model_index.hpp"
#include "model_paths/folders.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

namespace velmora::catalog::detail {
namespace {

JsonObject read_body(net::Request& req) {
    net::Validator v(req);
    JsonObject body = v.json_object();
    v.check();
    return body;
}

// The body's `key` as (folder, file name), split at the first "/". An unset
// value is the empty text; any other value that is not text, its text form.
std::pair<std::string, std::string> part_key(const JsonObject& body) {
    const Json* value = body.if_contains("key");
    std::string key;
    if (value && truthy(*value)) key = value->is_string() ? std::string(value->get_string()) : py_str(*value);
    const auto slash = key.find('/');
    if (slash == std::string::npos) throw net::HttpError(net::KEY_REQUIRED);
    return {key.substr(0, slash), key.substr(slash + 1)};
}

// A leftover name must stay inside the directory it is joined to: no
// separators, no "..", and no NUL or other control character, which the
// file system would cut the name at or read in ways the check never saw.
bool safe_part_name(std::string_view name) {
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Removes <dir>/<name>.part from every directory that holds it as a regular
// file; whether any was removed. Blocking.
bool remove_leftovers(const std::vector<std::string>& dirs, const std::string& name) {
    namespace fs = std::filesystem;
    bool removed = false;
    for (const std::string& dir : dirs) {
        const fs::path candidate = fs::path(dir) / (name + ".part");
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        // A file that vanished meanwhile is no error; any other failure is.
        fs::remove(candidate, ec);
        if (ec) throw fs::filesystem_error("cannot remove leftover", candidate, ec);
        removed = true;
    }
    return removed;
}

}  // namespace

asio::awaitable<net::Response> downloads_cancel(net::Request& req, const CatalogRoutesDeps& d) {
    const JsonObject body = read_body(req);
    // An unset key cancels every active entry; a value that is not text
    // takes its text form, which names no entry.
    const Json* key = body.if_contains("key");
    std::optional<std::string> chosen;
    if (key && truthy(*key)) chosen = key->is_string() ? std::string(key->get_string()) : py_str(*key);
    d.downloads.cancel(chosen);
    co_return downloads_answer(d);
}

asio::awaitable<net::Response> downloads_clear(const CatalogRoutesDeps& d) {
    d.downloads.clear_finished();
    co_return downloads_answer(d);
}

asio::awaitable<net::Response> downloads_resume_part(net::Request& req, const CatalogRoutesDeps& d) {
    const auto [folder, name] = part_key(read_body(req));
    const auto extra = kit_files();
    const auto known = downloads::_known_catalog_files(&extra);
    const auto it = known.find({folder, py_lower(name)});
    if (it == known.end()) throw net::HttpError(UNKNOWN_PART_SOURCE);
    if (it->second.gated && d.settings.hf_token.empty()) throw net::HttpError(HF_TOKEN_NEEDED);
    d.downloads.add({it->second}, "resume");
    co_return downloads_answer(d);
}

asio::awaitable<net::Response> downloads_delete_part(net::Request& req, const CatalogRoutesDeps& d,
                                                     CatalogMemo& memo) {
    const auto key = part_key(read_body(req));
    const std::string& folder = key.first;
    const std::string& name = key.second;
    const auto& folders = model_index::ModelIndex::FOLDERS;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end() || !safe_part_name(name))
        throw net::HttpError(BAD_PART_KEY);
    std::vector<std::string> dirs;
    if (d.comfy.online()) {
        const auto map = co_await d.comfy.folder_paths();
        dirs = model_paths::folder_dirs(map.get(), folder);
    }
    const bool removed = co_await net::run_blocking([&dirs, &name] { return remove_leftovers(dirs, name); });
    if (!removed) throw net::HttpError(PART_NOT_FOUND);
    _invalidate_catalog_cache(memo);
    co_return net::Response::json(JsonObject{{"ok", true}});
}

}  // namespace velmora::catalog::detail
