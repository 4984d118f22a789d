// The registry's blocking file work, run on the worker pool: the walk of the
// workflow folders, the check that a local path may be read, and the read.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::workflows {

// One "*.json" file found below a workflow folder.
struct LocalFile {
    std::string path;      // the folder as configured joined with the path below it, "/" separated
    std::string relative;  // the path below the folder, "/" separated
    double modified = 0;   // seconds since the epoch, with fraction
    // What local_stamp answers for `path` at the walk (none where it fails).
    std::optional<std::string> stamp;
};

// Every "*.json" file (the suffix compared as the platform does: exactly)
// at any depth below each folder that is an existing directory, folder by
// folder in the given order, each folder's files in path order. Linked
// folders are not entered; unreadable folders and files that vanish while
// the walk runs are left out.
std::vector<LocalFile> walk_workflow_dirs(const std::vector<std::string>& dirs);

// Whether `f` may be read: resolved (links followed), its suffix is ".json"
// in any letter case and it lies inside one of `dirs`, each resolved the same
// way and compared by whole path components. Any failure gives false.
bool is_allowed_path(const std::filesystem::path& f, const std::vector<std::string>& dirs);

// The stamp of local workflow `rest` (its modification time to the
// nanosecond) when is_allowed_path allows reading it. WorkflowMissing when it
// does not or the file does not exist.
std::string local_stamp(const std::string& rest, const std::vector<std::string>& dirs);
// The parsed file `rest`. WorkflowMissing when it cannot be read;
// WorkflowInvalid when it is not UTF-8 JSON.
Json read_local_json(const std::string& rest);

}  // namespace velmora::workflows
