// The library store: construction, adding items, the mask mark and the
// item forms. The queries are in library_queries.cpp, the mask and thumbnail
// files in library_media.cpp.
#include "library/library_impl.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/parallel.hpp"
#include "core/py.hpp"
#include "core/read_file.hpp"
#include "image/png_meta.hpp"
#include "library/text_match.hpp"

#include <ctime>
#include <future>

namespace velmora::library {

namespace {

constexpr std::string_view FILES_FOLDER = "library";
constexpr std::string_view THUMBS_FOLDER = "thumbs";
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS items (
    id TEXT PRIMARY KEY,
    created REAL NOT NULL,
    kind TEXT NOT NULL,
    file TEXT NOT NULL,
    width INTEGER,
    height INTEGER,
    workflow_id TEXT,
    workflow TEXT,
    prompt TEXT,
    seed INTEGER,
    params TEXT,
    api_prompt TEXT,
    job_id TEXT,
    favorite INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS items_created ON items(created DESC);
)sql";

// The first 12 hexadecimal digits of a random UUID4: 48 random bits.
std::string new_item_id() {
    const std::string u = uuid4();
    return u.substr(0, 8) + u.substr(9, 4);
}

std::string month_folder() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m", &local);
    return buf;
}

const Json& member(const JsonObject& obj, std::string_view key) {
    static const Json null_value;
    const auto* v = obj.if_contains(key);
    return v ? *v : null_value;
}

// An upload takes, for each key its caller left empty, the value of its own
// embedded metadata; a value the caller gave always wins.
JsonObject adopt_embedded(const JsonObject& meta, const JsonObject& payload) {
    JsonObject merged = meta;
    for (const char* key : {"workflow_id", "workflow", "prompt", "seed"}) {
        const Json& embedded = member(payload, key);
        if (!embedded.is_null() && !truthy(member(merged, key))) merged[key] = embedded;
    }
    if (member(payload, "params").is_object() && !truthy(member(merged, "params")))
        merged["params"] = member(payload, "params");
    return merged;
}

// A JSON column parsed, or `fallback` when it holds no text.
Json parsed_column(const Json& column, Json fallback) {
    if (!column.is_string() || column.get_string().empty()) return fallback;
    return velmora::parse(std::string_view(column.get_string()));
}

}  // namespace

std::string stored_json(const Json& value) {
    DumpOptions opts;
    opts.ensure_ascii = false;
    return dumps(value, opts);
}

std::size_t sweep_temporaries(const std::filesystem::path& root) {
    // The pictures lie in a folder per month.
    return remove_stale_temporaries_below(root / FILES_FOLDER) +
           remove_stale_temporaries(root / THUMBS_FOLDER);
}

Library::Library(std::filesystem::path root)
    : root_(std::move(root)), files_(root_ / FILES_FOLDER), thumbs_(root_ / THUMBS_FOLDER) {
    std::filesystem::create_directories(files_);
    std::filesystem::create_directories(thumbs_);
    impl_ = std::make_unique<Impl>(root_ / "library.db");
    auto& db = impl_->db;
    db.exec("PRAGMA journal_mode=WAL;");
    db.exec("PRAGMA busy_timeout=5000;");
    // Reads pages straight from the mapped file: a search that runs over
    // every row reads each page once without copying it.
    db.exec("PRAGMA mmap_size=1073741824;");
    db.exec(SCHEMA);
    register_velmora_match(db.handle());
}

Library::~Library() = default;

JsonObject Library::add(std::string data, std::string_view kind, const JsonObject& given_meta,
                        std::string_view mask) {
    JsonObject meta = given_meta;
    const std::string id = new_item_id();
    const image::Image img = image::Image::decode(std::move(data));

    if (kind == "upload")
        if (const auto payload = image::read_velmora_png_meta(img)) meta = adopt_embedded(meta, *payload);

    const std::string rel = month_folder() + "/" + id + ".png";
    const bool include_meta =
        kind == "generation" || truthy(member(meta, "workflow_id")) || truthy(member(meta, "params"));
    // Writing and syncing the stored PNG needs no pixels (a PNG source is
    // rewritten at the byte level): it runs on a second thread while the
    // mask and thumbnail are made. Should those throw, the future's
    // destructor still waits for the thread.
    // The PNG's bands are deflated on the worker pool, as on this thread.
    auto saved = std::async(std::launch::async, [&, helpers = thread_helpers()] {
        set_thread_helpers(helpers);
        image::save_velmora_png(img, files_ / rel, meta, include_meta);
    });
    if (!mask.empty()) _save_mask(mask, {img.width(), img.height()}, id);
    _make_thumb(img, id);
    saved.get();

    JsonObject row;
    row["id"] = id;
    row["created"] = Clock::now();
    row["kind"] = kind;
    row["file"] = rel;
    row["width"] = img.width();
    row["height"] = img.height();
    for (const char* key : {"workflow_id", "workflow", "prompt", "seed"}) row[key] = member(meta, key);
    const Json& params = member(meta, "params");
    row["params"] = truthy(params) ? stored_json(params) : std::string("{}");
    const Json& api_prompt = member(meta, "api_prompt");
    row["api_prompt"] = truthy(api_prompt) ? Json(stored_json(api_prompt)) : Json(nullptr);
    row["job_id"] = member(meta, "job_id");
    row["favorite"] = 0;

    {
        std::lock_guard hold(impl_->lock);
        auto insert = impl_->db.prepare(
            "INSERT INTO items (id, created, kind, file, width, height, workflow_id, workflow, prompt, seed, "
            "params, api_prompt, job_id, favorite) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        int index = 1;
        for (const auto& [key, value] : row) insert.bind(index++, value);
        insert.run();
        impl_->search.added(impl_->db, id);
    }
    return _public(row);
}

std::vector<JsonObject> Library::unmarked_generations() {
    std::lock_guard hold(impl_->lock);
    auto select = impl_->db.prepare(
        "SELECT id, params, api_prompt FROM items WHERE kind = 'generation' AND api_prompt IS NOT NULL "
        "AND json_extract(params, '$.masked') IS NULL");
    std::vector<JsonObject> out;
    while (select.step()) out.push_back(select.row());
    return out;
}

void Library::mark_masked(std::string_view item_id, std::string_view mask) {
    const auto row = _row(item_id);
    if (!row) return;
    Json params = parsed_column(member(*row, "params"), JsonObject{});
    if (!params.is_object()) throw ValueError("The item's params are not an object");
    params.get_object()["masked"] = !mask.empty();
    if (!mask.empty()) {
        const image::Image picture =
            image::Image::decode(read_file(files_ / std::string(member(*row, "file").as_string())));
        _save_mask(mask, {picture.width(), picture.height()}, item_id);
    }
    std::lock_guard hold(impl_->lock);
    impl_->db.prepare("UPDATE items SET params = ? WHERE id = ?")
        .bind_text(1, stored_json(params))
        .bind_text(2, item_id)
        .run();
}

std::filesystem::path Library::mask_path(std::string_view item_id) const {
    return thumbs_ / (std::string(item_id) + ".mask.png");
}

std::optional<JsonObject> Library::_row(std::string_view item_id) {
    std::lock_guard hold(impl_->lock);
    auto select = impl_->db.prepare("SELECT * FROM items WHERE id = ?");
    select.bind_text(1, item_id);
    if (!select.step()) return std::nullopt;
    return select.row();
}

JsonObject Library::_public(const JsonObject& row, bool full) {
    JsonObject out;
    for (const char* key :
         {"id", "created", "kind", "width", "height", "workflow_id", "workflow", "prompt", "seed", "job_id"})
        out[key] = member(row, key);
    out["favorite"] = truthy(member(row, "favorite"));
    out["params"] = parsed_column(member(row, "params"), JsonObject{});
    if (full) {
        const Json& api_prompt = member(row, "api_prompt");
        if (api_prompt.is_string() && !api_prompt.get_string().empty())
            out["api_prompt"] = velmora::parse(std::string_view(api_prompt.get_string()));
    }
    return out;
}

}  // namespace velmora::library
