// A ZIP archive written piece by piece on libarchive: every entry stored
// (no compression), sizes and CRCs in data descriptors, ZIP64 records where
// the archive needs them. The bytes produced so far are taken out with
// take(), so an archive of any size streams through a small buffer.
#pragma once

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

struct archive;

namespace velmora::library {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a regular-file entry of exactly `size` bytes.
    void begin_entry(const std::string& name, std::uint64_t size, std::time_t mtime);
    void write(std::string_view data);
    void end_entry();
    // Writes the central directory; nothing may follow.
    void finish();

    // The archive bytes produced since the last call.
    std::string take();

private:
    static long on_write(struct archive*, void* self, const void* data, std::size_t length);
    struct archive* a_ = nullptr;
    std::string out_;
};

}  // namespace velmora::library
