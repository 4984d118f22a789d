// model_index.json, the detection cache's file. Each text written carries the
// number of the cache state it shows; a text older than the one on disk is
// dropped, so writes that finish out of order never bring back an old state.
// A scan writes it behind itself: replacing the file frees its old blocks,
// which on a volume with online discard waits behind every write queued for
// the disk (seconds after a large upload), and nobody needs to wait for a
// cache.
#pragma once

#include "net/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::model_index {

class CacheFile : public std::enable_shared_from_this<CacheFile> {
public:
    explicit CacheFile(std::filesystem::path path) : path_(std::move(path)) {}

    // Writes `text` of cache state `state` unless a later state is on disk
    // (blocking). Throws std::filesystem::filesystem_error.
    void store(const std::string& text, std::uint64_t state);
    // Loop-only: stores on the worker pool and returns at once; a failure
    // is logged.
    void store_behind(boost::asio::any_io_executor ex, std::string text, std::uint64_t state);
    // Loop-only: waits until the stores started so far have ended.
    boost::asio::awaitable<void> written() const;

private:
    const std::filesystem::path path_;
    std::mutex mutex_;
    std::uint64_t on_disk_ = 0;
    net::Task last_;
};

}  // namespace velmora::model_index
