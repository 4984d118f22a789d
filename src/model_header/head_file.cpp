/*
 * Serves sequential bytes from a file descriptor through one 64 KiB buffer and decodes
 * little-endian integers from byte strings. The logical position is buf_start_ + buf_pos_, and
 * bounded reads and forward seeks are both worked out from that sum. The kernel's own offset sits
 * at buf_start_ + buf_len_, so fill may run only once the buffer is used up.
 */
#include "model_header/head_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace velmora::model_header::detail {
namespace {

constexpr std::size_t BUFFER_SIZE = 64 * 1024;
constexpr auto MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

[[noreturn]] void fail(const char* what) {
    throw HeadFileError(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

HeadFile::HeadFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("open");
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        fail("stat");
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = static_cast<std::uint64_t>(st.st_size);
    buf_.resize(BUFFER_SIZE);
}

HeadFile::~HeadFile() {
    ::close(fd_);
}

bool HeadFile::fill() {
    // Needs the old buf_len_, so it comes before the reset. At the end of the file repeated calls
    // add 0 and the position holds.
    buf_start_ += static_cast<std::int64_t>(buf_len_);
    buf_pos_ = 0;
    buf_len_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("read");
        buf_len_ = static_cast<std::size_t>(got);
        return got > 0;
    }
}

std::string HeadFile::read(std::size_t n) {
    std::string out;
    while (out.size() < n) {
        if (buf_pos_ == buf_len_ && !fill()) break;
        const std::size_t take = std::min(n - out.size(), buf_len_ - buf_pos_);
        out.append(buf_.data() + buf_pos_, take);
        buf_pos_ += take;
    }
    return out;
}

std::string HeadFile::read_bounded(std::uint64_t n) {
    if (regular_) {
        const auto pos = static_cast<std::uint64_t>(buf_start_) + buf_pos_;
        // A seek may have left pos beyond size_, where the unsigned difference would wrap. With
        // size_ 100 and pos 8, a request for 5000 becomes 92.
        n = std::min(n, size_ > pos ? size_ - pos : 0);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 16 * BUFFER_SIZE)));
    out += read(static_cast<std::size_t>(n));
    return out;
}

void HeadFile::seek_forward(std::uint64_t offset) {
    const auto pos = static_cast<std::uint64_t>(buf_start_) + buf_pos_;
    // Compares by subtraction, since pos + offset itself could overflow.
    if (offset > MAX_OFFSET || pos > MAX_OFFSET - offset) throw HeadFileError("seek: offset out of range");
    // A target inside the buffer, or exactly at its end, needs no system call.
    if (offset <= buf_len_ - buf_pos_) {
        buf_pos_ += static_cast<std::size_t>(offset);
        return;
    }
    const auto target = static_cast<off_t>(pos + offset);
    if (::lseek(fd_, target, SEEK_SET) < 0) fail("seek");
    buf_start_ = target;
    buf_pos_ = 0;
    buf_len_ = 0;
}

std::uint32_t le_u32(std::string_view b) {
    std::uint32_t v = 0;
    // Starts at the highest byte: 01 02 00 00 gives 0x0201, or 513. The cast stops bytes from 0x80
    // up being sign-extended. The caller must pass at least 4 bytes.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
}

std::int32_t le_i32(std::string_view b) {
    return static_cast<std::int32_t>(le_u32(b));
}

std::uint64_t le_u64(std::string_view b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace velmora::model_header::detail
