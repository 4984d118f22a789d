// Project and work pictures, and the deletion of one 3D work.
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "projects/projects.hpp"
#include "shared/errors.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

namespace velmora::projects {

using shared::member;

namespace {

// The key itself or the key followed by "#" and a suffix.
bool of_work(std::string_view k, std::string_view key) {
    return k == key || (k.size() > key.size() && k.starts_with(key) && k[key.size()] == '#');
}

}  // namespace

void Projects::put_thumb(std::string_view pid, std::string_view data) {
    {
        std::lock_guard lock(_lock);
        const bool stored = fs::exists(file);
        JsonArray items = _load();
        _find(items, pid);
        // On a first run the picture's project exists only in memory until now.
        if (!stored) _save(items);
    }
    // The id reached here from a request path: only a name that passes the
    // Id test becomes a file name.
    const auto path = thumb_path(pid);
    if (!path) throw NotFoundError(std::string(pid));
    atomic_write_bytes(*path, data);
}

void Projects::put_work_thumb(std::string_view pid, std::string_view key, std::string_view data) {
    {
        std::lock_guard lock(_lock);
        JsonArray items = _load();
        _find(items, pid);
    }
    const auto path = work_thumb_path(pid, key);
    if (!path) throw NotFoundError(std::string(key));
    atomic_write_bytes(*path, data);
}

JsonObject Projects::delete_work(std::string_view pid, std::string_view key) {
    JsonObject out;
    {
        std::lock_guard lock(_lock);
        JsonArray items = _load();
        JsonObject& it = _find(items, pid);
        for (const auto& name : _uv_docs_for(it)) {
            const auto summary = shared.doc_summary(name);
            static const Json none;
            const Json& model = summary ? member(*summary, "model") : none;
            if (!model.is_string()) continue;
            const std::string_view m = model.get_string();
            if (m.substr(0, m.find('#')) != key) continue;
            try {
                shared.delete_doc(name, true);
            } catch (const shared::InvalidArgument&) {
                // A name the store refuses is no stored document.
            }
        }
        Json& scene_value = it["scene3d"];
        if (!scene_value.is_object()) scene_value = _empty_scene3d();
        JsonObject& scene = scene_value.get_object();
        for (const char* k : {"bodies", "clips", "fits", "bodyParts", "works", "sheets"}) {
            // A map that is no object (never written by this store) is
            // replaced by an empty one, like a missing map.
            const Json& cur = member(scene, k);
            JsonObject kept;
            if (cur.is_object())
                for (const auto& e : cur.get_object())
                    if (!of_work(e.key(), key)) kept[e.key()] = e.value();
            scene[k] = std::move(kept);
        }
        if (const Json& m = member(scene, "model3d"); m.is_string() && m.get_string() == key) scene["model3d"] = nullptr;
        it["modified"] = Clock::now();
        out = it;
        _save(items);
    }
    if (const auto p = work_thumb_path(pid, key); p && fs::is_regular_file(*p)) {
        std::error_code ignored;
        fs::remove(*p, ignored);
    }
    return out;
}

}  // namespace velmora::projects
