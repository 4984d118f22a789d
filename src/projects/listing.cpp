// Projects::list: the stored records with what their documents, works and
// pictures add, newest first. The answer is written as text straight from
// the records as read; only the members the listing sets are made anew.
#include "core/py.hpp"
#include "projects/names.hpp"
#include "projects/projects.hpp"
#include "projects/store_detail.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace velmora::projects {

using shared::member;

namespace {

using Summary = std::shared_ptr<const JsonObject>;

// Work key -> latest time, in the order the keys first appeared. The keys
// point into records and summaries held for the whole listing.
class WorkTimes {
public:
    void raise(std::string_view key, double t) {
        for (auto& [k, v] : entries_)
            if (k == key) {
                v = std::max(v, t);
                return;
            }
        entries_.emplace_back(key, std::max(0.0, t));  // a new key starts at 0
    }
    // Latest first; equal times keep their first-seen order.
    std::vector<std::pair<std::string_view, double>> ordered() && {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        return std::move(entries_);
    }

private:
    std::vector<std::pair<std::string_view, double>> entries_;
};

// The members the listing sets, in the order it adds those a record lacks.
enum Slot { SCENE3D, WIDTH, HEIGHT, LAYERS, MODIFIED, WORKED3D, WORKS3D, THUMB, SLOTS };
constexpr std::array<std::string_view, SLOTS> SLOT_NAMES = {"scene3d",  "width",    "height",  "layers",
                                                            "modified", "worked3d", "works3d", "thumb"};

// One project of the answer: its record and what the listing sets in it.
struct Listed {
    const JsonObject* record = nullptr;
    std::optional<Json> scene3d;  // only when the record's is no object
    std::size_t textures = 0;  // how many texture documents it has
    const JsonObject* summary = nullptr;  // of its canvas document
    double modified = 0.0;
    std::vector<std::pair<std::string_view, double>> works;  // latest first
    Json thumb;

    bool sets(int slot) const {
        if (slot == SCENE3D) return scene3d.has_value();
        if (slot <= LAYERS) return summary != nullptr;
        return true;
    }
};

void write_slot(std::string& out, const Listed& p, int slot) {
    switch (slot) {
        case SCENE3D:
            return append_compact(out, *p.scene3d);
        case WIDTH:
            return append_compact(out, member(*p.summary, "w"));
        case HEIGHT:
            return append_compact(out, member(*p.summary, "h"));
        case LAYERS:
            return append_compact(out, member(*p.summary, "layers"));
        case MODIFIED:
            return append_compact(out, Json(p.modified));
        case WORKED3D:
            out += '[';
            for (std::size_t i = 0; i < p.works.size(); ++i) {
                if (i > 0) out += ',';
                append_compact_string(out, p.works[i].first);
            }
            out += ']';
            return;
        case WORKS3D:
            out += '[';
            for (std::size_t i = 0; i < p.works.size(); ++i) {
                out += i > 0 ? ",{\"key\":" : "{\"key\":";
                append_compact_string(out, p.works[i].first);
                out += ",\"modified\":";
                append_compact(out, Json(p.works[i].second));
                out += '}';
            }
            out += ']';
            return;
        default:
            return append_compact(out, p.thumb);
    }
}

// The record's members in their order, a set member in its place, then the
// set members the record lacks.
void write_project(std::string& out, const Listed& p) {
    std::array<bool, SLOTS> written{};
    bool first = true;
    const auto key = [&](std::string_view k) {
        out += first ? "{" : ",";
        first = false;
        append_compact_string(out, k);
        out += ':';
    };
    for (const auto& kv : *p.record) {
        key(kv.key());
        const auto at = std::find(SLOT_NAMES.begin(), SLOT_NAMES.end(), kv.key());
        const int slot = static_cast<int>(at - SLOT_NAMES.begin());
        if (slot < SLOTS && p.sets(slot)) {
            write_slot(out, p, slot);
            written[slot] = true;
        } else {
            append_compact(out, kv.value());
        }
    }
    for (int slot = 0; slot < SLOTS; ++slot) {
        if (!p.sets(slot) || written[slot]) continue;
        key(SLOT_NAMES[slot]);
        write_slot(out, p, slot);
    }
    out += first ? "{}" : "}";
}

}  // namespace

std::string Projects::list_json() {
    std::lock_guard lock(_lock);
    _purge_expired_locked();
    const auto records = _records();
    const JsonArray first_run = records ? JsonArray() : _first_run();
    const JsonArray& items = records ? *records : first_run;
    const UvDocsIndex uv_docs(shared.list_docs());

    // Every document's summary in one step: the canvas of each project, then
    // its texture documents.
    std::vector<Listed> listed;
    std::vector<std::string_view> docs;
    for (const Json& value : items) {
        if (!value.is_object()) continue;
        const Json& doc = member(value, "doc");
        if (!doc.is_string()) throw shared::ShapeError("project without a document name");
        const auto& textures = uv_docs.of(value);
        Listed& p = listed.emplace_back();
        p.record = &value.get_object();
        p.textures = textures.size();
        docs.push_back(doc.get_string());
        docs.insert(docs.end(), textures.begin(), textures.end());
    }
    const std::vector<Summary> summaries = shared.doc_summaries(docs);

    std::size_t next = 0;  // the canvas summary of the project at hand
    for (Listed& p : listed) {
        const JsonObject& it = *p.record;
        if (!member(it, "scene3d").is_object())
            p.scene3d = member(it, "doc").get_string() == "canvas" ? _seed_main_scene3d() : _empty_scene3d();
        const Json& scene = p.scene3d ? *p.scene3d : member(it, "scene3d");

        double modified = detail::time_of(member(it, "modified"));
        const Summary& canvas = summaries[next++];
        if (canvas) {
            modified = std::max(modified, detail::time_of(member(*canvas, "modified")));
            p.summary = canvas.get();
        }
        WorkTimes works;
        if (const Json& w = member(scene, "works"); w.is_object()) {
            for (const auto& e : w.get_object()) {
                if (e.key().empty()) continue;
                const double t = detail::lenient_time_of(e.value());
                works.raise(e.key(), t);
                modified = std::max(modified, t);
            }
        }
        for (std::size_t k = 0; k < p.textures; ++k) {
            const Summary& summary = summaries[next++];
            if (!summary) continue;
            const double t = detail::time_of(member(*summary, "modified"));
            modified = std::max(modified, t);
            const Json& model = member(*summary, "workModel");
            if (truthy(model) && model.is_string()) works.raise(model.get_string(), t);
        }
        p.modified = modified;
        p.works = std::move(works).ordered();
        const Json& id = member(it, "id");
        const auto pic = id.is_string() ? detail::picture_time(thumb_path(id.get_string())) : std::nullopt;
        p.thumb = pic ? Json(static_cast<std::int64_t>(std::floor(*pic))) : Json(nullptr);
    }

    std::vector<std::size_t> order(listed.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return listed[a].modified > listed[b].modified; });
    std::string out;
    out.reserve(_answer_size + _answer_size / 8 + 2);
    out += '[';
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) out += ',';
        write_project(out, listed[order[i]]);
    }
    out += ']';
    _answer_size = out.size();
    return out;
}

JsonArray Projects::list() {
    Json listed = parse(list_json());
    return std::move(listed.as_array());
}

}  // namespace velmora::projects
