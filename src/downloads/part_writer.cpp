/*
 * A null file_ is the one sign of a closed writer, and it is read and changed under mutex_. The
 * constructor opens the file or throws, feed() cuts each piece at chunk borders, and close()
 * clears file_, so a later feed() throws DownloadCancelled and a later close() does nothing. The
 * destructor closes a file still open but drops any error, so only close() reports a failed flush.
 */
#include "downloads/part_writer.hpp"

#include "downloads/downloads.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velmora::downloads {

PartWriter::PartWriter(const std::filesystem::path& path, bool append,
                       std::shared_ptr<const std::atomic<bool>> cancel)
    : buffer_(CHUNK_BYTES), cancel_(std::move(cancel)) {
    file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!file_) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    // The stream has to get its buffer before the first write. buffer_ outlives the stream, as
    // members are destroyed after the destructor's body has closed the file.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

PartWriter::~PartWriter() {
    if (file_) std::fclose(file_);
}

void PartWriter::feed(std::string_view piece) {
    std::lock_guard lock(mutex_);
    if (!file_) throw DownloadCancelled();
    while (!piece.empty()) {
        if (chunk_fill_ == 0 && cancel_ && cancel_->load()) throw DownloadCancelled();
        const std::size_t n = std::min(piece.size(), CHUNK_BYTES - chunk_fill_);
        if (std::fwrite(piece.data(), 1, n, file_) != n)
            throw std::system_error(errno, std::generic_category(), "write failed");
        // With 1,048,000 bytes in the chunk, a piece of 1,000 is split: 576 fill it and the count
        // wraps to 0, then the other 424 meet the cancel test as a new chunk.
        chunk_fill_ = (chunk_fill_ + n) % CHUNK_BYTES;
        written_.fetch_add(n, std::memory_order_relaxed);
        piece.remove_prefix(n);
    }
}

void PartWriter::close() {
    std::lock_guard lock(mutex_);
    // file_ is cleared before fclose, whose stream is unusable afterwards even on failure;
    // otherwise the destructor would close it twice.
    std::FILE* f = file_;
    file_ = nullptr;
    if (f && std::fclose(f) != 0) throw std::system_error(errno, std::generic_category(), "write failed");
}

}  // namespace velmora::downloads
