// Copies of documents (tiles linked, never read) and of whole projects.
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "projects/names.hpp"
#include "projects/projects.hpp"
#include "projects/tile_link.hpp"
#include "shared/errors.hpp"
#include "shared/files.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

namespace velmora::projects {

using shared::member;

namespace {

// Renames tile keys in place from one document's prefix to another's and collects the old keys,
// which tell the caller what tiles to link. Values of an unexpected shape are passed over
// unchanged.
class RefRewriter {
public:
    // The colon is part of the prefix: for "canvas", the key "canvas:t1" matches but
    // "canvas~n1:t1" does not.
    RefRewriter(std::string_view old_doc, std::string_view new_doc)
        : prefix_(std::string(old_doc) + ":"), new_prefix_(std::string(new_doc) + ":") {}

    // Expects two-element arrays with the key second; "canvas:t1" becomes "canvas~n1:t1" when the
    // new document is "canvas~n1". Keys of other documents stay as they are.
    void pairs(Json& v) {
        if (!v.is_array()) return;
        for (Json& e : v.get_array()) {
            if (!e.is_array() || e.get_array().size() != 2) continue;
            Json& key = e.get_array()[1];
            if (!key.is_string() || !key.get_string().starts_with(prefix_)) continue;
            // Copied out first, since the assignment below overwrites the string held in `key`.
            std::string old(key.get_string());
            key = new_prefix_ + old.substr(prefix_.size());
            found.insert(std::move(old));
        }
    }
    void layer(Json& v) {
        if (v.is_object())
            if (auto* t = v.get_object().if_contains("tiles")) pairs(*t);
    }
    void step(Json& v, int depth = 0) {
        // Groups nest as deep as the parser allows; the walk follows the
        // same bound.
        if (!v.is_object() || depth > 512) return;
        JsonObject& s = v.get_object();
        const Json& t_value = member(s, "t");
        const std::string_view t = t_value.is_string() ? std::string_view(t_value.get_string()) : "";
        if (t == "tiles") {
            if (auto* b = s.if_contains("before")) pairs(*b);
            if (auto* a = s.if_contains("after")) pairs(*a);
        } else if (t == "group") {
            if (auto* steps = s.if_contains("steps"); steps && steps->is_array())
                for (Json& sub : steps->get_array()) step(sub, depth + 1);
        }
    }
    // A null `v`, as if_contains gives for a missing member, is skipped.
    void list(Json* v, void (RefRewriter::*each)(Json&)) {
        if (v && v->is_array())
            for (Json& e : v->get_array()) (this->*each)(e);
    }
    // Apart from list() because step() also takes a depth, so a pointer to it has another type.
    void steps(Json* v) {
        if (v && v->is_array())
            for (Json& e : v->get_array()) step(e);
    }

    // The old keys, each once however many layers or steps name it.
    std::set<std::string> found;

private:
    std::string prefix_;
    std::string new_prefix_;
};

}  // namespace

std::pair<Json, std::set<std::string>> _rewrite_doc_refs(const Json& meta, std::string_view old_doc,
                                                         std::string_view new_doc) {
    Json out = meta;
    RefRewriter rw(old_doc, new_doc);
    if (out.is_object()) {
        JsonObject& m = out.get_object();
        rw.list(m.if_contains("layers"), &RefRewriter::layer);
        if (auto* mask = m.if_contains("mask")) rw.layer(*mask);
        // _copy_doc drops the history before it calls, so this branch matters only for a meta that
        // still has one.
        if (auto* h = m.if_contains("history"); h && h->is_object()) {
            JsonObject& hist = h->get_object();
            rw.list(hist.if_contains("layers"), &RefRewriter::layer);
            rw.steps(hist.if_contains("undo"));
            rw.steps(hist.if_contains("redo"));
        }
    }
    return {std::move(out), std::move(rw.found)};
}

// A source without a record, or with an empty one, gives no copy and no error.
void Projects::_copy_doc(std::string_view old_doc, std::string_view new_doc) {
    const std::optional<Json> rec = shared.doc(old_doc);
    if (!rec || !rec->is_object() || rec->get_object().empty()) return;
    const Json& meta_value = member(*rec, "meta");
    // Checked before any tile is linked. A falsy meta counts as an empty object instead.
    if (truthy(meta_value) && !meta_value.is_object()) throw shared::ShapeError("document meta is not an object");
    Json meta = truthy(meta_value) ? meta_value : Json(JsonObject());
    // Without the undo and redo steps, only tiles named by the present layers and mask are linked.
    erase_key(meta.get_object(), "history");
    auto [copy, old_keys] = _rewrite_doc_refs(meta, old_doc, new_doc);
    const std::string old_prefix = std::string(old_doc) + ":";
    for (const auto& old_key : old_keys) {  // a std::set: ascending code-point order
        const std::string new_key = std::string(new_doc) + ":" + old_key.substr(old_prefix.size());
        const std::optional<fs::path> source = shared.tile(old_key);
        const fs::path target = shared._tile_path(new_key);
        std::error_code ec;
        // symlink_status does not follow links, so even a dangling link at the target counts as
        // present and is left alone.
        if (!source || fs::exists(fs::symlink_status(target, ec))) continue;
        fs::create_directories(target.parent_path());
        link_or_copy(*source, target);
    }
    // The record is written last, once the tiles it names have been linked.
    shared.put_doc(new_doc, copy.get_object(), member(*rec, "extra"), "copy", std::nullopt,
                   shared::TileCheck::skip_for_copy);
}

namespace {

// What a duplication has made so far, removed again when it fails: no
// project names these documents or pictures until the list is saved.
struct Made {
    shared::Shared& store;
    std::vector<std::string> docs;
    std::vector<fs::path> pictures;
    // Set only after the project list is saved; until then each way out of duplicate() undoes the
    // work.
    bool keep = false;

    // May run while another exception unwinds, so failures are caught per document and one failed
    // removal does not stop the rest.
    ~Made() {
        if (keep) return;
        for (const auto& d : docs) {
            try {
                store.delete_doc(d, true);
            } catch (const std::exception& e) {
                get_logger("velmora.projects").warning("Копия документа " + d + " не удалена: " + e.what());
            }
        }
        for (const auto& p : pictures) {
            std::error_code ignored;
            fs::remove(p, ignored);
        }
    }
};

// The read comes first, so a failed one leaves nothing to undo; the target is noted before the
// write, so a failed write is still cleaned up.
void copy_picture(const fs::path& from, const fs::path& to, Made& made) {
    std::string bytes = read_file(from);
    made.pictures.push_back(to);
    atomic_write_bytes(to, bytes);
}

// A member the copy cannot do without.
const Json& text_field(const JsonObject& it, std::string_view key) {
    const Json& v = member(it, key);
    if (!v.is_string()) throw shared::MissingFieldError(std::string(key));
    return v;
}

}  // namespace

JsonObject Projects::duplicate(std::string_view pid) {
    std::lock_guard lock(_lock);
    JsonArray items = _load();
    const JsonObject src = _find(items, pid);
    const std::string nid = random_hex(10);
    const double now = Clock::now();

    const Json& src_scene = member(src, "scene3d");
    // Both fields are checked before anything is created, and refer into `src`, which must stay
    // alive and unchanged.
    const Json& name = text_field(src, "name");
    const Json& doc = text_field(src, "doc");
    JsonObject scene = src_scene.is_object() ? src_scene.get_object()
                       : doc.get_string() == "canvas" ? _seed_main_scene3d()
                                                       : _empty_scene3d();
    // Built anew from these members; others in the source record are not carried over.
    JsonObject it;
    it["id"] = nid;
    it["name"] = std::string(name.get_string()) + " (копия)";
    it["doc"] = "canvas~" + nid;
    it["created"] = now;
    it["modified"] = now;
    it["scene3d"] = std::move(scene);

    // Declared after the lock guard, so it is destroyed first and the cleanup still runs under the
    // lock.
    Made made{shared, {}, {}};
    const auto copy = [&](std::string_view from, const std::string& to) {
        // Noted before copying, so a copy that fails halfway is removed too.
        made.docs.push_back(to);
        _copy_doc(from, to);
    };
    copy(doc.get_string(), "canvas~" + nid);
    const std::vector<std::string> uv_docs = _uv_docs_for(src);
    std::set<std::string> copied_hashes;
    bool legacy = false;
    for (const auto& uv : uv_docs) {
        if (uv == "uv") {
            legacy = true;
            continue;
        }
        // The part after the last '~': "uv~p1~k3" gives "k3", and the copy is named "uv~" + nid +
        // "~k3".
        const std::string hash = uv.substr(uv.rfind('~') + 1);
        copied_hashes.insert(hash);
        copy(uv, "uv~" + nid + "~" + hash);
    }
    // Waits until the loop has finished, as the check against copied_hashes needs the full set.
    // The plain "uv" name has no hash, so it comes from the model text in the document's extra;
    // without that text the document is not copied.
    if (legacy) {
        const std::optional<Json> leg = shared.doc("uv");
        // Static so that `model` has something to refer to when there is no "uv" record.
        static const Json none;
        const Json& model = leg ? member(member(*leg, "extra"), "model") : none;
        if (model.is_string() && !model.get_string().empty()) {
            const std::string mh = _fnv1a_36(model.get_string());
            // A document already copied under this hash wins; both would have the same target
            // name.
            if (copied_hashes.count(mh) == 0) copy("uv", "uv~" + nid + "~" + mh);
        }
    }

    if (const auto p = thumb_path(pid); p && fs::is_regular_file(*p)) copy_picture(*p, thumbs / (nid + ".png"), made);
    // For pid "p1" the prefix is "w_p1_", so "w_p1_k3.png" leaves "k3.png" and is copied to "w_" +
    // nid + "_k3.png".
    const std::string old_prefix = "w_" + std::string(pid) + "_";
    for (const auto& p : _work_pictures(pid)) {
        const std::string rest = p.filename().string().substr(old_prefix.size());
        copy_picture(p, thumbs / ("w_" + nid + "_" + rest), made);
    }

    items.push_back(it);
    // Comes after all copies, so the saved list never names a project whose copying failed; if
    // saving throws, `made` removes them.
    _save(items);
    made.keep = true;
    return it;
}

}  // namespace velmora::projects
