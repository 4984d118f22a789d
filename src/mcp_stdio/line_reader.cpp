#include "mcp_stdio/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora::mcp_stdio::detail {

bool LineReader::fill() {
    if (eof_) return false;
    // What was handed out already goes before more is read.
    buf_.erase(0, pos_);
    pos_ = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool LineReader::next(std::string& line) {
    line.clear();
    bool too_long = false;
    std::size_t scanned = 0;  // bytes after pos_ known to hold no line feed
    for (;;) {
        const std::size_t nl = buf_.find('\n', pos_ + scanned);
        if (nl != std::string::npos) {
            if (!too_long && nl - pos_ <= max_) line.assign(buf_, pos_, nl - pos_);
            pos_ = nl + 1;
            return true;
        }
        if (buf_.size() - pos_ > max_) {
            // Past the limit: keep nothing of it and read on to its end.
            too_long = true;
            pos_ = buf_.size();
        }
        scanned = buf_.size() - pos_;
        if (!fill()) {
            const bool rest = buf_.size() > pos_;
            if (!rest && !too_long) return false;
            if (!too_long) line.assign(buf_, pos_, std::string::npos);
            pos_ = buf_.size();
            return true;
        }
    }
}

}  // namespace velmora::mcp_stdio::detail
