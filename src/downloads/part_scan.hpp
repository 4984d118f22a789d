// Partial downloads that no queued or running download owns, found in the
// engine's model folders so that the catalog listing can offer to resume or
// delete them; and the lookup of every catalog file by folder and name that
// tells which of them can be resumed. Blocking: run on the worker pool.
#pragma once

#include "catalog/records.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::downloads {

// (model folder, lower-cased file name) -> the catalog's file.
using KnownFiles = std::map<std::pair<std::string, std::string>, catalog::File>;

// The presets' main files, text encoders, VAEs and style LoRAs, then the
// embeddings, the two single LoRAs, then `extra_files`; a later file
// replaces an earlier one under the same key.
KnownFiles _known_catalog_files(const std::vector<catalog::File>* extra_files = nullptr);

struct PartFile {
    std::string key;
    std::string folder;
    std::string name;  // the finished file's name
    std::int64_t size = 0;
    std::int64_t expected_size = 0;  // 0: the catalog does not know the file
    double mtime = 0.0;
    bool can_resume = false;
};

JsonObject public_record(const PartFile& p);
// The API description's schema of public_record().
Json part_record_schema();

// The "*.part" files (letter case ignored) directly inside the directories
// `folders` lists for the index's model folders, other than those of
// `active_keys`; one per key (the first directory wins), largest first.
std::vector<PartFile> scan_part_files(const JsonObject& folders, const std::set<std::string>& active_keys,
                                      const std::vector<catalog::File>* extra_files = nullptr);

}  // namespace velmora::downloads
