/*
 * Loads the cache, the overrides and the LoRA notes at construction, and stores what the user or a
 * metadata lookup decides. A setter takes the data lock, edits the JSON map, writes the file and
 * then refreshes the matching record in memory, so that the change shows without a new scan.
 * Setters call each other and _override_dict with the lock held, which works only because the
 * mutex is recursive. RecordMap, defined here too, keeps a vector for the order and a map from key
 * to position.
 */
#include "model_index/model_index.hpp"

#include "core/atomic_write.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_index/index_log.hpp"
#include "model_index/json_text.hpp"

#include <fstream>
#include <sstream>

namespace velmora::model_index {

namespace fs = std::filesystem;

const Logger& index_log() {
    static const Logger logger = get_logger("velmora.catalog");
    return logger;
}

namespace {

// The file's JSON object; an empty map (and `bad` set) for a file that is not
// UTF-8 JSON holding an object, an empty map for a missing file or a folder.
// A file that exists but cannot be read fails the construction.
JsonObject load_object(const fs::path& path, bool& bad) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that exists but cannot be read must not pass for an empty one: the next write would
    // replace the user's data with almost nothing.
    if (!in || !(text << in.rdbuf()) || in.bad())
        throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
    try {
        auto value = parse(text.str());
        if (value.is_object()) return std::move(value.get_object());
    } catch (const JsonError&) {
    }
    bad = true;
    return {};
}

// Keeps the damaged file beside itself before the first write replaces it.
void keep_damaged(const fs::path& path, bool& bad) {
    if (!bad) return;
    // Cleared before copying, so only the first write makes a copy. A second copy would overwrite
    // the damaged original with the file just written.
    bad = false;
    auto copy = path;
    copy += ".bad";
    std::error_code ec;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    index_log().warning("Damaged " + path.filename().string() + " kept as " + copy.filename().string() +
                  (ec ? " (copy failed: " + ec.message() + ")" : ""));
}

// Python's strip(" \t...") then strip(",") then strip().
std::string trim_trigger(std::string_view word) {
    // For " , foo , " the steps give ", foo ,", then " foo ", then "foo"; the last strip removes
    // the blanks that the commas had shielded.
    return py_strip(py_strip_chars(py_strip(word), ","));
}

// The user's files: non-ASCII kept, indented by one.
JsonWriteOptions user_write_options() {
    JsonWriteOptions o;
    o.indent = 1;
    return o;
}

}  // namespace

// The stored position must match the entry's place in the vector: a new key gets the current size,
// and a known key has its record swapped in place.
void RecordMap::put(const std::string& key, Record record) {
    const auto it = pos_.find(key);
    if (it != pos_.end()) {
        entries_[it->second].second = std::move(record);
        return;
    }
    pos_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(record));
}

Record RecordMap::find(std::string_view key) const {
    const auto it = pos_.find(key);
    return it == pos_.end() ? nullptr : entries_[it->second].second;
}

void RecordMap::erase(std::string_view key) {
    const auto it = pos_.find(key);
    if (it == pos_.end()) return;
    const auto at = it->second;
    pos_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    // Every entry behind the removed one moved down by one. With a, b, c at 0, 1, 2, erasing b
    // must turn c's position from 2 into 1, or find would read past the end.
    for (auto& [k, i] : pos_)
        if (i > at) --i;
}

ModelIndex::ModelIndex(comfy::ComfyClient& comfy_, const fs::path& data_dir, BroadcastFn broadcast_,
                       ModelIndexOptions options)
    : comfy(comfy_),
      file(data_dir / "model_index.json"),
      overrides_file(data_dir / "model_overrides.json"),
      notes_file(data_dir / "lora_notes.json"),
      broadcast(std::move(broadcast_)),
      options_(std::move(options)),
      cache_file_(std::make_shared<CacheFile>(file)) {
    // The flag is dropped on purpose of scope: a damaged cache simply starts empty, and no copy of
    // it is kept, unlike the two user files.
    bool cache_bad = false;
    cache = load_object(file, cache_bad);
    overrides = load_object(overrides_file, overrides_bad_);
    notes = load_object(notes_file, notes_bad_);
}

JsonObject ModelIndex::_override_dict(std::string_view key) const {
    std::lock_guard lock(_data_lock);
    const auto* v = overrides.if_contains(key);
    if (v && v->is_object()) return v->get_object();
    // An override may also be a bare string, which is read as the family: "x" becomes {"family":
    // "x"}. Callers thus handle one form only, and the next set_override stores the object form.
    if (v && v->is_string() && !v->get_string().empty()) return JsonObject{{"family", v->get_string()}};
    return {};
}

// model_index.json: ASCII only, one line.
std::pair<std::string, std::uint64_t> ModelIndex::_cache_snapshot() {
    std::lock_guard lock(_data_lock);
    // Text and number are taken under one lock, so a higher number always belongs to a later
    // snapshot.
    return {dumps(cache), ++cache_state_};
}

void ModelIndex::_write_cache() {
    const auto [text, state] = _cache_snapshot();
    // The data lock is already released here, so handing over the text does not hold up readers of
    // the maps.
    cache_file_->store(text, state);
}

boost::asio::awaitable<void> ModelIndex::cache_written() const {
    co_await cache_file_->written();
}

void ModelIndex::_write_overrides() {
    keep_damaged(overrides_file, overrides_bad_);
    atomic_write_json(overrides_file, overrides, user_write_options());
}

void ModelIndex::_write_notes() {
    keep_damaged(notes_file, notes_bad_);
    atomic_write_json(notes_file, notes, user_write_options());
}

// For each field, an unset argument leaves the stored value alone and an empty one removes it. A
// record left with no fields is removed from the overrides altogether. The override is stored even
// when the index holds no record for the key.
void ModelIndex::set_override(const std::string& key, const std::optional<std::string>& family,
                              const std::optional<std::string>& quant,
                              const std::optional<std::vector<std::string>>& compat_families) {
    std::lock_guard lock(_data_lock);
    auto cur = _override_dict(key);
    if (family) {
        if (!family->empty())
            cur["family"] = *family;
        else
            erase_key(cur, "family");
    }
    if (quant) {
        if (!quant->empty())
            cur["quant"] = *quant;
        else
            erase_key(cur, "quant");
    }
    if (compat_families) {
        JsonArray kept;
        // Unknown ids are dropped, so a list of nothing but unknown ids clears the field just as
        // an empty list does.
        for (const auto& f : *compat_families)
            if (is_family_id(f)) kept.emplace_back(f);
        if (!kept.empty())
            cur["compat_families"] = std::move(kept);
        else
            erase_key(cur, "compat_families");
    }
    if (!cur.empty())
        overrides[key] = std::move(cur);
    else
        erase_key(overrides, key);
    _write_overrides();
    if (const auto m = items.find(key)) {
        // Only a detection result goes back into the record: an entry the
        // content hash or the duplicate check wrote holds no "v", and the
        // scan, not detection, describes preprocessor records.
        const auto* entry = cache.if_contains(m->path);
        if (m->folder != "preprocessors" && entry && entry->is_object() && entry->get_object().contains("v"))
            _apply(*m, entry->get_object());
        _finish(*m);
    }
    ++revision;
}

// Starts from the old note, so a field that is not passed survives. Unlike in set_override, an
// empty list or description is stored as an empty value rather than removed.
void ModelIndex::set_note(const std::string& name, const std::optional<std::vector<std::string>>& triggers,
                          const std::optional<std::string>& description) {
    std::lock_guard lock(_data_lock);
    JsonObject note;
    if (const auto* old = notes.if_contains(name); old && old->is_object()) note = old->get_object();
    if (triggers) {
        JsonArray words;
        for (const auto& t : *triggers) {
            auto w = trim_trigger(t);
            if (!w.empty()) words.emplace_back(w);
        }
        note["triggers"] = std::move(words);
    }
    if (description) note["description"] = py_strip(*description);
    notes[name] = std::move(note);
    _write_notes();
    if (const auto m = items.find("loras/" + name)) _finish(*m);
}

void ModelIndex::save_lookup_meta(const std::string& key, const std::optional<std::string>& family,
                                  const std::optional<std::vector<std::string>>& triggers,
                                  const std::optional<std::string>& description, const JsonObject* recommended) {
    std::lock_guard lock(_data_lock);
    const auto m = items.find(key);
    if (!m) return;
    // A looked-up family only fills a gap; one the record already has is left as it is.
    const bool new_family = family && is_family_id(*family) && (!m->family || m->family->empty());
    if (m->folder == "loras") {
        if (new_family) set_override(key, *family);
        // Empty values are turned into unset ones, because set_note would otherwise overwrite the
        // user's words or description with nothing.
        set_note(m->name, triggers && !triggers->empty() ? triggers : std::nullopt,
                 description && !description->empty() ? description : std::nullopt);
        return;
    }
    auto cur = _override_dict(key);
    if (description && !description->empty()) cur["note"] = *description;
    if (recommended && !recommended->empty()) cur["recommended"] = *recommended;
    const bool changed = !cur.empty();
    // This has to come before set_override, which reads the record back from the map: the note and
    // the recommended settings would otherwise be missing from what it writes.
    if (changed) overrides[key] = std::move(cur);
    // The family goes into the same record, and the file is written once.
    if (new_family) {
        set_override(key, *family);
        return;
    }
    if (changed) _write_overrides();
    _finish(*m);
}

}  // namespace velmora::model_index
