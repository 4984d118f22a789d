// INTERIM download queue, replaced by the model-downloads subsystem: it keeps
// the download list, announces each change with its progress event and
// answers the catalog's lookups, but transfers nothing (a queued entry stays
// queued). It also holds the token function and the drained-queue callback
// the start-up wires in.
#pragma once

#include "app/interim/broadcast.hpp"
#include "app/interim/model_index.hpp"
#include "catalog/embeddings.hpp"
#include "catalog/presets.hpp"
#include "core/json.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_paths/folders.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::comfy {
class ComfyClient;
}

namespace velmora::downloads {

// The bearer token for a request URL, or none.
using TokenFn = std::function<std::optional<std::string>(const std::string& url)>;
// Awaited after the queue has drained when at least one file finished.
using DoneFn = std::function<boost::asio::awaitable<void>()>;

// One entry of the download list.
struct Download {
    std::string key;  // folder "/" name
    std::string name;
    std::string folder;
    std::int64_t total = 0;
    std::int64_t done = 0;
    bool finished = false;
    std::optional<std::string> error;
    std::string group;
    std::string status = "queued";  // queued, downloading, done, error, cancelled
    std::int64_t speed = 0;

    bool active() const { return status == "queued" || status == "downloading"; }

    JsonObject to_json() const {
        JsonObject o;
        o["key"] = key;
        o["name"] = name;
        o["folder"] = folder;
        o["total"] = total;
        o["done"] = done;
        o["finished"] = finished;
        o["error"] = error ? Json(*error) : Json(nullptr);
        o["group"] = group;
        o["status"] = status;
        o["speed"] = speed;
        return o;
    }
};

class Downloads {
public:
    Downloads(comfy::ComfyClient&, app::BroadcastFn broadcast, TokenFn token, DoneFn on_done)
        : token(std::move(token)), on_done(std::move(on_done)), broadcast_(std::move(broadcast)) {}

    const TokenFn token;
    const DoneFn on_done;

    // The download list in the order each key first entered it.
    std::vector<Download> items;

    // Queues every file whose key is not already queued or downloading.
    void add(const std::vector<const catalog::File*>& files, const std::string& group) {
        for (const catalog::File* f : files) {
            const std::string key = f->folder + "/" + f->name;
            Download* old = find(key);
            if (old && old->active()) continue;
            Download d;
            d.key = key;
            d.name = f->name;
            d.folder = f->folder;
            d.total = f->size;
            d.group = group;
            if (old)
                *old = std::move(d);
            else
                items.push_back(std::move(d));
        }
        progress();
    }

    // With a non-empty `key` only that key, else every queued or running one.
    void cancel(const Json& key = nullptr) {
        for (Download& d : items) {
            const bool chosen = truthy(key) ? key.is_string() && d.key == key.as_string() : d.active();
            if (chosen && d.active()) {
                d.status = "cancelled";
                d.error = "Отменено";
                d.speed = 0;
            }
        }
        progress();
    }

    // Keeps only the queued and downloading entries.
    void clear_finished() {
        std::erase_if(items, [](const Download& d) { return !d.active(); });
        progress();
    }

    JsonArray public_() const {
        JsonArray out;
        out.reserve(items.size());
        for (const Download& d : items) out.emplace_back(d.to_json());
        return out;
    }

private:
    Download* find(const std::string& key) {
        const auto it =
            std::find_if(items.begin(), items.end(), [&](const Download& d) { return d.key == key; });
        return it == items.end() ? nullptr : &*it;
    }
    void progress() const {
        if (broadcast_)
            broadcast_(JsonObject{{"type", "model_download"}, {"downloads", public_()}, {"final", false}});
    }

    app::BroadcastFn broadcast_;
};

// (engine folder, lower-case file name) -> every file the catalog can
// download; a later entry replaces an earlier one. The pointers refer into
// the catalog's tables and into `extra_files`.
using KnownFiles = std::map<std::pair<std::string, std::string>, const catalog::File*>;

inline KnownFiles _known_catalog_files(const std::vector<const catalog::File*>& extra_files = {}) {
    KnownFiles known;
    const auto put = [&](const catalog::File& f) { known[{f.folder, py_lower(f.name)}] = &f; };
    for (const catalog::Preset& p : catalog::PRESETS()) {
        for (const catalog::Variant& v : p.variants) put(v.main);
        for (const auto* group : {&p.text_encoders, &p.vaes, &p.style_loras})
            for (const catalog::File& f : *group) put(f);
    }
    for (const catalog::Embedding& e : catalog::ALL_EMBEDDINGS()) put(e.file);
    put(catalog::KREA2_STYLE_REF_LORA());
    put(catalog::MOSS_EDIT_LORA());
    for (const catalog::File* f : extra_files) put(*f);
    return known;
}

// Leftover ".part" files directly in the engine's model folders, largest
// first (ties in scan order), leaving out `active_keys`. Blocking.
inline JsonArray scan_part_files(const JsonObject& folders, const std::set<std::string>& active_keys,
                                 const std::vector<const catalog::File*>& extra_files = {}) {
    namespace fs = std::filesystem;
    const KnownFiles known = _known_catalog_files(extra_files);
    std::vector<std::pair<std::int64_t, JsonObject>> found;
    std::set<std::string> seen;
    for (const std::string_view folder : model_index::ModelIndex::FOLDERS) {
        for (const std::string& dir : model_paths::folder_dirs(&folders, folder)) {
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string file = it->path().filename().string();
                if (file.size() <= 5 || !file.ends_with(".part") || !it->is_regular_file(ec)) continue;
                const std::string name = file.substr(0, file.size() - 5);
                const std::string key = std::string(folder) + "/" + name;
                if (active_keys.contains(key) || seen.contains(key)) continue;
                const auto size = it->file_size(ec);
                const auto mtime = it->last_write_time(ec);
                if (ec) {
                    ec.clear();
                    continue;
                }
                seen.insert(key);
                const auto k = known.find({std::string(folder), py_lower(name)});
                const double seconds =
                    std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
                JsonObject rec;
                rec["key"] = key;
                rec["folder"] = folder;
                rec["name"] = name;
                rec["size"] = static_cast<std::int64_t>(size);
                rec["expected_size"] = k == known.end() ? 0 : k->second->size;
                rec["mtime"] = seconds;
                rec["can_resume"] = k != known.end();
                found.emplace_back(static_cast<std::int64_t>(size), std::move(rec));
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    JsonArray out;
    for (auto& [size, rec] : found) out.emplace_back(std::move(rec));
    return out;
}

}  // namespace velmora::downloads
