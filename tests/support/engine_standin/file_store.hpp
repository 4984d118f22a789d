// Internal: the stand-in's files (uploads and rendered pictures) in memory,
// keyed by folder type, subfolder and name, with the engine's naming rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::standin {

class FileStore {
public:
    // Stores an upload and returns the name it got: without `overwrite` an
    // identical file keeps its name and a different one with the same name
    // becomes "name (1).ext", "name (2).ext", ...
    std::string put_upload(const std::string& type, const std::string& subfolder, const std::string& name,
                           std::string data, bool overwrite);
    void put(const std::string& type, const std::string& subfolder, const std::string& name,
             std::string data);
    // The file's bytes (valid until the next change), or nullptr.
    const std::string* get(const std::string& type, const std::string& subfolder, const std::string& name) const;
    // "subfolder/name" (or the name alone) of every file of `type`.
    std::vector<std::string> names(const std::string& type) const;
    // The next free "<prefix>_<counter:05>_.png" in that folder.
    std::string next_output_name(const std::string& type, const std::string& subfolder,
                                 const std::string& prefix);

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::string> files_;
    std::map<Key, std::uint32_t> counters_;
};

}  // namespace velmora::standin
