// Projects: construction, projects.json, the two starting scenes, creation
// and changes of a project.
#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "projects/names.hpp"
#include "projects/projects.hpp"
#include "projects/store_detail.hpp"
#include "shared/files.hpp"
#include "shared/record.hpp"
#include "shared/shared.hpp"

#include <cmath>

namespace velmora::projects {

using shared::member;

namespace detail {

// The strict reading: the truthiness test comes first so that null and "" give 0 instead of
// reaching py_float, while a text such as "abc" makes the caller fail.
double time_of(const Json& v) {
    if (!truthy(v)) return 0.0;
    return py_float(v);
}

double lenient_time_of(const Json& v) {
    if (!truthy(v)) return 0.0;
    if (const auto d = as_double(v)) return *d;
    if (!v.is_string()) return 0.0;
    try {
        const double d = py_float(v);
        // Python's float() also accepts "nan" and "inf"; those texts count 0 here, just like
        // "abc", which throws and lands in the handler below.
        return std::isfinite(d) ? d : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

std::optional<JsonArray> read_list(const fs::path& path, bool& damaged) {
    const auto st = shared::try_file_status(path);
    if (!st || !st->regular) return std::nullopt;
    const std::optional<Json> parsed = shared::read_json_file(path);
    if (parsed && parsed->is_array()) return parsed->get_array();
    // The flag is only ever raised here. It stays set until _set_aside has dealt with the file, so
    // the next save knows the old content must be kept.
    damaged = true;
    return std::nullopt;
}

std::optional<double> picture_time(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    const auto st = shared::try_file_status(*path);
    if (!st || !st->regular) return std::nullopt;
    return st->mtime();
}

}  // namespace detail

JsonObject _empty_scene3d() {
    JsonObject s;
    s["model3d"] = nullptr;
    for (const char* k : {"bodies", "clips", "fits", "bodyParts", "works", "sheets"}) s[k] = JsonObject();
    return s;
}

namespace {

constexpr std::string_view LIST_FILE = "projects.json";
constexpr std::string_view TRASH_FILE = "projects_trash.json";
constexpr std::string_view PICTURES = "thumbs";

}  // namespace

std::size_t sweep_temporaries(const fs::path& root) {
    return remove_stale_temporaries(root / PICTURES);
}

// The three paths are built from root, so root must be declared ahead of them in the class.
// Creating thumbs also creates root, which gives the watch a folder to look at, and the watch must
// exist before anything reads through _records.
Projects::Projects(fs::path r, shared::Shared& store)
    : root(std::move(r)),
      shared(store),
      file(root / LIST_FILE),
      trash_file(root / TRASH_FILE),
      thumbs(root / PICTURES) {
    fs::create_directories(thumbs);
    _watch.emplace(root);
    purge_expired_trash();
}

// Each reported change drops only the list it concerns. When take returns false, both lists are
// dropped and the next reads go to disk.
void Projects::_look_at_changes() {
    const bool told = _watch->take([this](std::string_view entry) {
        if (entry == LIST_FILE) _kept_items.reset();
        if (entry == TRASH_FILE) _kept_trash.reset();
    });
    if (told) return;
    _kept_items.reset();
    _kept_trash.reset();
}

// Callers share one read-only list, or get nullptr when the file is absent or damaged. Changes are
// looked at before the file is read, so a change arriving during the read is still reported at the
// next call and drops the list kept here.
std::shared_ptr<const JsonArray> Projects::_records() {
    _look_at_changes();
    if (_kept_items) return _kept_items;
    auto items = detail::read_list(file, _file_damaged);
    if (!items) return nullptr;
    auto read = std::make_shared<const JsonArray>(std::move(*items));
    // A file that links elsewhere changes without an event here: never kept.
    if (!shared::is_symlink(file.c_str())) _kept_items = read;
    return read;
}

// Returns a copy the caller may edit freely. A damaged file also leads to the first-run list, but
// nothing is written until a save, which first moves the damaged file away.
JsonArray Projects::_load() {
    if (const auto items = _records()) return *items;
    return _first_run();
}

// Builds the list in memory without saving it, so it is built anew on each load until some change
// is saved. The times come from the "canvas" document when it has a numeric "modified", else from
// the clock.
JsonArray Projects::_first_run() {
    const double now = Clock::now();
    double when = now;
    if (const auto summary = shared.doc_summary("canvas")) {
        const Json& m = member(*summary, "modified");
        if (!m.is_null() && !m.is_bool() && as_double(m)) when = *as_double(m);
    }
    JsonObject main;
    main["id"] = "main";
    main["name"] = "My First Project";
    main["doc"] = "canvas";
    main["created"] = when;
    main["modified"] = when;
    main["scene3d"] = _seed_main_scene3d();
    return JsonArray{std::move(main)};
}

void Projects::_set_aside(const fs::path& path, bool& damaged) {
    if (!damaged) return;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        // Milliseconds keep two set-asides within one second apart.
        const auto ms = static_cast<long long>(std::floor(Clock::now() * 1000.0));
        fs::path aside;
        for (int n = 0; aside.empty(); ++n) {  // an earlier set-aside of the same moment stays
            if (n == 1000) throw std::runtime_error("cannot set " + path.filename().string() + " aside");
            fs::path candidate = path;
            candidate += "." + std::to_string(ms) + (n == 0 ? "" : "-" + std::to_string(n)) + ".bad";
            // symlink_status does not follow links, so a dangling link counts as a taken name too.
            if (!fs::exists(fs::symlink_status(candidate, ec))) aside = std::move(candidate);
        }
        fs::rename(path, aside);  // a failure stops the write that would replace it
        get_logger("velmora.projects")
            .warning("Файл " + path.filename().string() + " не читается; он сохранён как " +
                     aside.filename().string());
    }
    damaged = false;
}

// Expects _lock to be held. The kept list goes first, so even after a failed write the next read
// comes from disk and not from memory.
void Projects::_save(const JsonArray& items) {
    _kept_items.reset();
    _set_aside(file, _file_damaged);
    atomic_write_json(file, items, detail::list_file_options());
}

// The result points into items: it lets update edit a project in place, and it is valid only until
// the array grows, shrinks or dies.
JsonObject& Projects::_find(JsonArray& items, std::string_view pid) {
    for (Json& it : items) {
        const Json& id = member(it, "id");
        if (id.is_string() && id.get_string() == pid) return it.get_object();
    }
    throw NotFoundError(std::string(pid));
}

JsonObject Projects::_seed_main_scene3d() {
    // Static because member returns references: state may refer to this value when there is no
    // record.
    static const Json none;
    const std::optional<Json> record = shared.state();
    const Json& state = record ? member(*record, "state") : none;
    const Json& model = member(state, "model3d");
    const Json& bodies = member(state, "bodies");
    JsonObject s;
    s["model3d"] = model.is_string() ? model : Json(nullptr);
    s["bodies"] = bodies.is_object() ? bodies : Json(JsonObject());
    // "sheets" is not seeded; merged_scene starts a missing map empty when a merging patch first
    // brings one.
    for (const char* k : {"clips", "fits", "bodyParts", "works"}) s[k] = JsonObject();
    return s;
}

std::vector<std::string> Projects::_uv_docs_for(const Json& it) {
    // The qualifier is needed: inside the class, the bare name would find this member and not the
    // namespace's function.
    return projects::_uv_docs_for(it, shared.list_docs());
}

JsonObject Projects::create(std::optional<std::string> name) {
    std::lock_guard lock(_lock);
    JsonArray items = _load();
    const std::string id = random_hex(10);
    const double now = Clock::now();
    JsonObject it;
    it["id"] = id;
    // Counts the loaded list, so the first create in a new folder gives "Project 2" beside the
    // first-run "main", and both are saved. Names may repeat; the id is what identifies a project.
    it["name"] = name && !name->empty() ? *name : "Project " + std::to_string(items.size() + 1);
    it["doc"] = "canvas~" + id;
    it["created"] = now;
    it["modified"] = now;
    it["scene3d"] = _empty_scene3d();
    items.push_back(it);
    _save(items);
    return it;
}

namespace {

// The scene part of an update: `patch` is the patch's scene3d object.
JsonObject merged_scene(const Json& base_value, const JsonObject& patch) {
    JsonObject out = base_value.is_object() ? base_value.get_object() : _empty_scene3d();
    // null clears the model, a string sets it, and an absent key or another type leaves it as it
    // was.
    if (const auto m = patch.find("model3d"); m != patch.end() && (m->value().is_null() || m->value().is_string()))
        out["model3d"] = m->value();
    const auto merge_it = patch.find("merge");
    const bool merge = merge_it != patch.end() && truthy(merge_it->value());
    for (const char* k : {"bodies", "clips", "fits", "bodyParts", "works", "sheets"}) {
        const auto p = patch.find(k);
        if (p == patch.end() || !p->value().is_object()) continue;
        // Without "merge" a map in the patch replaces the stored one whole; maps the patch leaves
        // out stay untouched either way.
        if (!merge) {
            out[k] = p->value();
            continue;
        }
        // A current map that is no object (never written by this store)
        // starts again empty.
        const Json& cur = member(out, k);
        JsonObject next = cur.is_object() ? cur.get_object() : JsonObject();
        for (const auto& e : p->value().get_object()) {
            // When merging, null deletes a key: {"a": 1, "b": 2} patched with {"a": null, "c": 3}
            // gives {"b": 2, "c": 3}.
            if (e.value().is_null())
                erase_key(next, e.key());
            else
                next[e.key()] = e.value();
        }
        out[k] = std::move(next);
    }
    return out;
}

}  // namespace

// Edits a loaded copy and saves once at the end, so an unknown pid or a failure on the way leaves
// the file as it was.
JsonObject Projects::update(std::string_view pid, const JsonObject& patch) {
    std::lock_guard lock(_lock);
    JsonArray items = _load();
    JsonObject& it = _find(items, pid);
    const Json& name = member(patch, "name");
    if (name.is_string()) {
        const std::string trimmed = py_strip(name.get_string());
        // The limit counts code points, so no character is cut inside its UTF-8 bytes. A blank
        // name is ignored, and a rename alone does not move "modified".
        if (!trimmed.empty()) it["name"] = cp_prefix(trimmed, 80);
    }
    const Json& scene = member(patch, "scene3d");
    if (scene.is_object()) {
        it["scene3d"] = merged_scene(member(it, "scene3d"), scene.get_object());
        it["modified"] = Clock::now();
    }
    if (truthy(member(patch, "touch"))) it["modified"] = Clock::now();
    JsonObject out = it;
    _save(items);
    return out;
}

}  // namespace velmora::projects
