// Content digests of indexed files, kept in their detection cache entries:
// the whole-file SHA-256 for the metadata lookup and the fast fingerprint
// for the duplicate check. Blocking; the data lock is never held while a
// file is read.
#include "model_index/model_index.hpp"

#include "core/file_digest.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "model_index/json_text.hpp"

#include <cmath>
#include <variant>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

struct Noted {
    std::string path;
    std::int64_t size;
    double mtime;
};

// The digest already stored under `key` for the record, or the record's
// path, size and time to compute it from.
std::variant<std::string, Noted> stored_or_noted(const ModelIndex& index, const std::string& record_key,
                                                 std::string_view digest_key) {
    std::lock_guard lock(index._data_lock);
    const auto m = index.items.find(record_key);
    if (!m) throw NotFoundError(record_key);
    if (const auto* e = index.cache.if_contains(m->path); e && e->is_object()) {
        const auto& entry = e->get_object();
        const auto* digest = entry.if_contains(digest_key);
        const auto* size = entry.if_contains("size");
        if (digest && truthy(*digest) && size && is_number(*size, false) && py_equal(*size, Json(m->size)))
            return text_of(*digest);
    }
    return Noted{m->path, m->size, m->mtime};
}

}  // namespace

std::string compute_fast_fingerprint(const fs::path& path) {
    const auto size = std::uint64_t(fs::file_size(path));
    const auto slice = std::uint64_t(FP_SLICE);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slices;
    if (size <= 3 * slice)
        slices = {{0, size}};
    else
        slices = {{0, slice}, {size / 2, slice}, {size - slice, slice}};
    return std::to_string(size) + ":" + sha256_file_slices(path, slices);
}

void ModelIndex::_store_digest(const std::string& path, std::string_view key, const std::string& value,
                               std::int64_t size, double mtime) {
    std::lock_guard lock(_data_lock);
    JsonObject entry;
    if (const auto* e = cache.if_contains(path); e && e->is_object()) {
        // An entry written for another state of the file (a detection of an
        // older version) is not re-dated: only the digest's own keys stay.
        const auto& old = e->get_object();
        const auto* s = old.if_contains("size");
        const auto* t = old.if_contains("mtime");
        const bool same = s && is_number(*s, false) && py_equal(*s, Json(size)) && t &&
                          std::abs(as_double(*t).value_or(0.0) - mtime) < 1.0;
        if (same) entry = old;
    }
    entry[key] = value;
    entry["size"] = size;
    entry["mtime"] = mtime;
    cache[path] = std::move(entry);
    try {
        _write_cache();
    } catch (const std::exception&) {
        // The digest stays in memory and reaches the file with the next write.
    }
}

std::string ModelIndex::file_sha256(const std::string& key) {
    auto known = stored_or_noted(*this, key, "sha256");
    if (auto* digest = std::get_if<std::string>(&known)) return *digest;
    const auto noted = std::get<Noted>(known);
    const auto digest = py_upper(sha256_file(noted.path));
    _store_digest(noted.path, "sha256", digest, noted.size, noted.mtime);
    return digest;
}

std::string ModelIndex::fast_fingerprint(const std::string& key) {
    auto known = stored_or_noted(*this, key, "fp");
    if (auto* fp = std::get_if<std::string>(&known)) return *fp;
    const auto noted = std::get<Noted>(known);
    const auto fp = compute_fast_fingerprint(noted.path);
    _store_digest(noted.path, "fp", fp, noted.size, noted.mtime);
    return fp;
}

Record ModelIndex::find_duplicate(std::int64_t size, const std::string& fingerprint) {
    if (size == 0 || fingerprint.empty()) return nullptr;
    std::vector<std::pair<std::string, Record>> pairs;
    {
        std::lock_guard lock(_data_lock);
        pairs.assign(items.begin(), items.end());
    }
    for (const auto& [key, m] : pairs) {
        if (m->size != size) continue;
        try {
            if (fast_fingerprint(key) == fingerprint) return m;
        } catch (const fs::filesystem_error&) {
        } catch (const NotFoundError&) {
            // Gone from the index since the list was taken (a scan ran).
        }
    }
    return nullptr;
}

}  // namespace velmora::model_index
