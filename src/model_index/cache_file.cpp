#include "model_index/cache_file.hpp"

#include "core/atomic_write.hpp"
#include "model_index/index_log.hpp"
#include "net/loop.hpp"

namespace velmora::model_index {

namespace {

// Owns what it needs, so that a store still waiting outlives the index.
boost::asio::awaitable<void> store_later(std::shared_ptr<CacheFile> file, std::string text, std::uint64_t state) {
    try {
        CacheFile* f = file.get();
        const std::string* t = &text;
        co_await net::run_blocking([f, t, state] { f->store(*t, state); });
    } catch (const std::filesystem::filesystem_error& e) {
        // The state stays in memory and reaches the file with the next write.
        index_log().warning(std::string("model index cache not written: ") + e.what());
    }
}

}  // namespace

void CacheFile::store(const std::string& text, std::uint64_t state) {
    std::lock_guard lock(mutex_);
    if (state <= on_disk_) return;
    atomic_write_bytes(path_, text, FileAccess::shared, Durability::cache);
    on_disk_ = state;
}

void CacheFile::store_behind(boost::asio::any_io_executor ex, std::string text, std::uint64_t state) {
    last_ = net::Task::spawn(ex, store_later(shared_from_this(), std::move(text), state), "model index cache");
}

boost::asio::awaitable<void> CacheFile::written() const {
    if (last_.valid()) co_await last_.join();
}

}  // namespace velmora::model_index
