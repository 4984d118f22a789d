// The staging folders of model uploads: each upload writes into a folder of
// its own, and what an upload of an ended process left is removed by the
// next one.
#include "model_index/model_index.hpp"

#include "core/ids.hpp"

namespace velmora::model_index {

namespace fs = std::filesystem;

fs::path ModelIndex::open_upload_stage(const fs::path& staging) {
    fs::create_directories(staging);
    std::lock_guard lock(uploads_lock_);
    std::error_code ec;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        if (!uploads_running_.contains(it->path())) fs::remove_all(it->path(), ec);
    auto own = staging / random_hex(16);
    fs::create_directory(own);
    uploads_running_.insert(own);
    return own;
}

void ModelIndex::close_upload_stage(const fs::path& own) {
    std::error_code ec;
    fs::remove_all(own, ec);
    std::lock_guard lock(uploads_lock_);
    uploads_running_.erase(own);
}

}  // namespace velmora::model_index
