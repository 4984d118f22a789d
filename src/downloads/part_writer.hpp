// Writes a response body into a partial file on the HTTP client's thread:
// buffered so the disk sees 1 MiB writes, and with the cancel test before
// each 1 MiB chunk of the body (a chunk begun after a cancellation is not
// written). Closing flushes what was written, so a failed transfer keeps
// every byte received; it may come from the loop while the client's thread
// is still inside feed(), so the two take turns, and nothing is written
// after the close.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace velmora::downloads {

inline constexpr std::size_t CHUNK_BYTES = 1048576;

class PartWriter {
public:
    // Opens `path` for appending, or creates it empty; throws
    // std::system_error when it cannot.
    PartWriter(const std::filesystem::path& path, bool append, std::shared_ptr<const std::atomic<bool>> cancel);
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Client thread. Throws DownloadCancelled at a chunk start once the flag
    // is set, std::system_error when a write fails.
    void feed(std::string_view piece);
    // Bytes handed to the file so far (any thread).
    std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }
    // Flushes and closes; throws std::system_error when that fails. Later
    // calls do nothing.
    void close();

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
    std::size_t chunk_fill_ = 0;
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace velmora::downloads
