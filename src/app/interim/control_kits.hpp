// INTERIM control kits, replaced by the control-kits subsystem: no family has
// a kit yet, so no preprocessor applies, no control model is needed and no
// control unit changes a graph. The file rule `_resolve_file` and the
// preview-cache names are already the real ones.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/families.hpp"
#include "catalog/records.hpp"
#include "core/file_digest.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::controls {

struct Kit {
    std::string family;
    std::string method;
    std::vector<std::string> types;
    std::optional<catalog::File> file_for(const std::string& /*ctype*/) const { return std::nullopt; }
};

// The control kit of the preset's family, or none.
inline std::optional<Kit> kit_for(const catalog::Preset&) { return std::nullopt; }

// The kit record for the web UI, or null when the family has no kit.
inline Json kit_public(const catalog::Preset&, const catalog::InstalledMap&, const catalog::NodeTypes&,
                       const std::optional<std::filesystem::path>& /*ckpts_dir*/) {
    return nullptr;
}

struct Preprocessor {
    std::string cls;
    JsonObject inputs;
};

// The preprocessor node for a control type, or none.
inline std::optional<Preprocessor> resolve_preprocessor(const std::string&, const Json& /*custom*/,
                                                        const std::optional<catalog::NodeTypes>&) {
    return std::nullopt;
}

inline std::vector<catalog::File> preprocessor_missing_files(const std::string&,
                                                             const std::optional<std::filesystem::path>&) {
    return {};
}

// The entry of `installed` that is `name` ignoring case, also in a subfolder.
inline std::optional<std::string> _resolve_file(const std::string& name, const catalog::NameSet& installed) {
    const std::string key = catalog::base_name(name);
    for (const std::string& entry : installed)
        if (catalog::base_name(entry) == key) return entry;
    return std::nullopt;
}

// (first 16 hex digits of the picture's SHA-256, 24-hex-digit cache key).
inline std::pair<std::string, std::string> _cn_pre_cache_key(const std::string& composed_png, const std::string& cls,
                                                             const JsonObject& inp) {
    const std::string img = sha256_hex(composed_png).substr(0, 16);
    DumpOptions sorted;
    sorted.sort_keys = true;
    return {img, sha256_hex(img + "|" + cls + "|" + dumps(inp, sorted)).substr(0, 24)};
}

inline std::filesystem::path _cn_pre_cache_path(const std::filesystem::path& data_dir, const std::string& key) {
    return data_dir / "cn_pre_cache" / (key + ".png");
}

// Inserts the request's control units into the run's graph; the warnings.
inline std::vector<std::string> apply_controls(JsonObject& /*p*/, const catalog::Preset&, const JsonArray& /*controls*/,
                                               const JsonObject& /*images*/, const catalog::InstalledMap&,
                                               const std::optional<catalog::NodeTypes>&) {
    return {};
}

}  // namespace velmora::controls
