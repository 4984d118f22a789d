// Deleting an indexed file and carrying an override to a moved file's key.
#include "model_index/model_index.hpp"

#include "core/json.hpp"
#include "core/py.hpp"
#include "model_index/index_log.hpp"
#include "model_paths/hub_cache.hpp"

#include <filesystem>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

// A hub repository record: a folder directly inside the hub cache folder.
bool is_hub_repository(const ModelInfo& m) {
    std::error_code ec;
    if (m.folder != "preprocessors" || !fs::is_directory(m.path, ec)) return false;
    return fs::path(m.path).parent_path() == model_paths::hf_hub_dir();
}

}  // namespace

std::string ModelIndex::delete_file(const std::string& key) {
    const Record m = find(key);
    if (!m) throw NotFoundError(repr_str(key));
    std::error_code ec;
    if (is_hub_repository(*m)) {
        fs::remove_all(m->path);
    } else if (fs::is_regular_file(fs::symlink_status(m->path, ec))) {
        fs::remove(m->path);
    } else {
        throw FileGoneError(m->name);
    }
    std::lock_guard lock(_data_lock);
    items.erase(key);
    erase_key(cache, m->path);
    erase_key(overrides, key);
    ++revision;
    try {
        _write_cache();
        _write_overrides();
    } catch (const fs::filesystem_error& e) {
        // The in-memory index already holds the change; the next write
        // brings the files up to date.
        index_log().warning(std::string("index files not written after a deletion: ") + e.what());
    }
    return m->name;
}

void ModelIndex::move_override(const std::string& old_key, const std::string& new_key) {
    std::lock_guard lock(_data_lock);
    const auto* v = overrides.if_contains(old_key);
    if (!v) return;
    Json value = *v;
    erase_key(overrides, old_key);
    overrides[new_key] = std::move(value);
    _write_overrides();
}

}  // namespace velmora::model_index
