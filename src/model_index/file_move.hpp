// Putting a model file into place without replacing anything: a file that
// appeared at the destination after the caller's own test is never
// overwritten.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace velmora::model_index {

// Something already stands at the destination.
class DestinationExists : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Moves the file `from` to `to` (its parent folder exists). One volume: a
// rename that refuses to replace. Across volumes: a copy to a hidden name in
// the destination's folder with the source's times kept, renamed into place
// the same way, then the source is removed; a failed copy leaves the source
// and removes the copy. Throws DestinationExists or filesystem_error.
// Blocking: run it on the worker pool.
void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::model_index
