// INTERIM control kits, replaced by the control-kits subsystem: no family
// has a kit yet, so the kit table is empty and no preset shows a kit record.
#pragma once

#include "catalog/edit_mode.hpp"
#include "catalog/records.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::controls {

struct Kit {
    std::string family;
    std::string method;
    std::vector<std::string> types;
    // Control type id, or "*" for every type, to the file serving it.
    std::vector<std::pair<std::string, catalog::File>> files;

    // The kit's files without repeats (first of each name), in map order.
    std::vector<const catalog::File*> all_files() const {
        std::vector<const catalog::File*> out;
        for (const auto& [type, f] : files) {
            bool seen = false;
            for (const catalog::File* o : out) seen |= o->name == f.name;
            if (!seen) out.push_back(&f);
        }
        return out;
    }
};

// Model family id to its kit; no family has one yet.
inline const std::map<std::string, Kit, std::less<>>& KITS() {
    static const std::map<std::string, Kit, std::less<>> kits;
    return kits;
}

// The kit record for the web UI, or null when the family has no kit.
inline Json kit_public(const catalog::Preset&, const catalog::InstalledMap&, const catalog::NodeTypes&,
                       const std::optional<std::filesystem::path>& /*ckpts_dir*/) {
    return nullptr;
}

}  // namespace velmora::controls
