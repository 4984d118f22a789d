// The staging folders of model uploads: each upload writes into a folder of
// its own, and what an upload of an ended process left is removed by the
// next one.
#include "model_index/model_index.hpp"

#include "core/ids.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"

namespace velmora::model_index {

namespace fs = std::filesystem;

fs::path ModelIndex::open_upload_stage(const fs::path& staging) {
    fs::create_directories(staging);
    UploadStages& stages = *upload_stages_;
    std::lock_guard lock(stages.lock);
    std::error_code ec;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        if (!stages.running.contains(it->path())) fs::remove_all(it->path(), ec);
    auto own = staging / random_hex(16);
    fs::create_directory(own);
    stages.running.insert(own);
    return own;
}

void ModelIndex::drop_upload_stage(const boost::asio::any_io_executor& ex, fs::path own) {
    // The coroutine's parameters are its own copies: it holds the stages
    // record, not the index.
    auto remove = [](std::shared_ptr<UploadStages> stages, fs::path stage) -> boost::asio::awaitable<void> {
        co_await net::run_blocking([&] {
            std::error_code ec;
            fs::remove_all(stage, ec);
            std::lock_guard lock(stages->lock);
            stages->running.erase(stage);
        });
    };
    net::Task::spawn(ex, remove(upload_stages_, std::move(own)), "upload staging");
}

}  // namespace velmora::model_index
