// A buffered reader over the head of a model file, with the semantics of
// Python's buffered binary file: reads give fewer bytes at the end of the file
// (none past it), and a relative seek may move past the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::model_header::detail {

// The file cannot be opened, read or positioned.
class HeadFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HeadFile {
public:
    explicit HeadFile(const std::filesystem::path& path);
    ~HeadFile();
    HeadFile(const HeadFile&) = delete;
    HeadFile& operator=(const HeadFile&) = delete;

    // Up to `n` bytes from the current position.
    std::string read(std::size_t n);
    // Up to `n` bytes, never asking for more than a regular file still holds,
    // so a length field that lies cannot make a large allocation.
    std::string read_bounded(std::uint64_t n);
    // Moves the position `offset` bytes forward without reading; fails when
    // the target is beyond what the operating system can seek to.
    void seek_forward(std::uint64_t offset);

private:
    bool fill();

    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::vector<char> buf_;
    std::size_t buf_pos_ = 0;
    std::size_t buf_len_ = 0;
    std::int64_t buf_start_ = 0;  // file offset of buf_[0]
};

std::uint32_t le_u32(std::string_view b);
std::int32_t le_i32(std::string_view b);
std::uint64_t le_u64(std::string_view b);

}  // namespace velmora::model_header::detail
