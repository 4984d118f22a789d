// The index's record of one installed model file, and the ordered map of
// records by model key (folder + "/" + name).
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::model_index {

struct ModelInfo {
    std::string name;    // below its folder, as the engine lists it
    std::string folder;  // an engine model folder or "preprocessors"
    std::string path;    // full path on disk; the detection cache's key
    std::int64_t size = 0;
    double mtime = 0.0;  // seconds since the epoch
    std::optional<std::string> kind;
    std::optional<std::string> arch;
    std::optional<std::string> family;
    std::vector<std::string> compat_families;
    std::string quant;
    Json params;  // integer parameter count, or null
    std::optional<std::string> base_hint;
    std::optional<std::string> preview;
    std::vector<std::string> trigger;
    std::string description;
    std::optional<std::string> error;
    bool manual_override = false;

    std::string key() const { return folder + "/" + name; }
};

// Records are shared: one held across an await outlives the scan that
// replaces the map.
using Record = std::shared_ptr<ModelInfo>;

// Model key -> record, in insertion order; storing under a known key
// replaces the record and keeps the key's first position.
class RecordMap {
public:
    void put(const std::string& key, Record record);
    Record find(std::string_view key) const;
    // Removes `key` (none: nothing happens); later keys keep their order.
    void erase(std::string_view key);
    bool contains(std::string_view key) const { return pos_.find(key) != pos_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<std::string, Record>> entries_;
    std::map<std::string, std::size_t, std::less<>> pos_;
};

}  // namespace velmora::model_index
