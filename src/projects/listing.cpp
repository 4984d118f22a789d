// Projects::list: the stored records with what their documents, works and
// pictures add, newest first.
#include "core/py.hpp"
#include "projects/names.hpp"
#include "projects/projects.hpp"
#include "projects/store_detail.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::projects {

using shared::member;

namespace {

// Work key -> latest time, in the order the keys first appeared.
class WorkTimes {
public:
    void raise(const std::string& key, double t) {
        for (auto& [k, v] : entries_)
            if (k == key) {
                v = std::max(v, t);
                return;
            }
        entries_.emplace_back(key, std::max(0.0, t));  // a new key starts at 0
    }
    // Latest first; equal times keep their first-seen order.
    std::vector<std::pair<std::string, double>> ordered() const {
        auto out = entries_;
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return out;
    }

private:
    std::vector<std::pair<std::string, double>> entries_;
};

}  // namespace

JsonArray Projects::list() {
    std::lock_guard lock(_lock);
    _purge_expired_locked();
    JsonArray items = _load();
    const UvDocsIndex uv_docs(shared.list_docs());

    std::vector<std::pair<double, JsonObject>> listed;
    listed.reserve(items.size());
    for (Json& value : items) {
        if (!value.is_object()) continue;
        JsonObject it = std::move(value.get_object());
        const Json& doc = member(it, "doc");
        if (!doc.is_string()) throw shared::ShapeError("project without a document name");
        const std::string doc_name(doc.get_string());
        if (!member(it, "scene3d").is_object())
            it["scene3d"] = doc_name == "canvas" ? _seed_main_scene3d() : _empty_scene3d();

        double modified = detail::time_of(member(it, "modified"));
        if (const auto summary = shared.doc_summary(doc_name)) {
            modified = std::max(modified, detail::time_of(member(*summary, "modified")));
            it["width"] = member(*summary, "w");
            it["height"] = member(*summary, "h");
            it["layers"] = member(*summary, "layers");
        }

        WorkTimes works;
        if (const Json& w = member(member(it, "scene3d"), "works"); w.is_object()) {
            for (const auto& e : w.get_object()) {
                if (e.key().empty()) continue;
                const double t = detail::lenient_time_of(e.value());
                works.raise(std::string(e.key()), t);
                modified = std::max(modified, t);
            }
        }
        for (const auto& uv : uv_docs.of(it)) {
            const auto summary = shared.doc_summary(uv);
            if (!summary) continue;
            const double t = detail::time_of(member(*summary, "modified"));
            modified = std::max(modified, t);
            const Json& model = member(*summary, "workModel");
            if (truthy(model) && model.is_string()) works.raise(std::string(model.get_string()), t);
        }

        JsonArray worked;
        JsonArray works3d;
        for (const auto& [key, t] : works.ordered()) {
            worked.emplace_back(key);
            JsonObject w;
            w["key"] = key;
            w["modified"] = t;
            works3d.emplace_back(std::move(w));
        }
        it["modified"] = modified;
        it["worked3d"] = std::move(worked);
        it["works3d"] = std::move(works3d);
        const Json& id = member(it, "id");
        const auto pic = id.is_string() ? detail::picture_time(thumb_path(id.get_string())) : std::nullopt;
        it["thumb"] = pic ? Json(static_cast<std::int64_t>(std::floor(*pic))) : Json(nullptr);
        listed.emplace_back(modified, std::move(it));
    }
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    JsonArray out;
    out.reserve(listed.size());
    for (auto& [t, it] : listed) out.emplace_back(std::move(it));
    return out;
}

}  // namespace velmora::projects
