// Helpers the project store's files share.
#pragma once

#include "core/atomic_write.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>

namespace velmora::projects::detail {

// projects.json and the trash: indent 1, non-ASCII kept.
inline JsonWriteOptions list_file_options() {
    JsonWriteOptions o;
    o.ensure_ascii = false;
    o.indent = 1;
    return o;
}

// A stored time read as a number: absent, null, false, 0 and "" count 0;
// a number as it is; other texts as Python's float() reads them (a text
// that is no number throws ValueError).
double time_of(const Json& v);

// Like time_of, but anything that cannot be read as a number counts 0.
double lenient_time_of(const Json& v);

// The JSON list in `path`: nullopt when there is no file; `damaged` set
// (and nullopt) when the file is not UTF-8 JSON or not a list. Read errors
// of an existing file throw std::filesystem::filesystem_error.
std::optional<JsonArray> read_list(const std::filesystem::path& path, bool& damaged);

// The modification time of a regular file, or nullopt.
std::optional<double> picture_time(const std::optional<std::filesystem::path>& path);

}  // namespace velmora::projects::detail
