// Lines of raw bytes from a file descriptor, each at most a given length: a
// longer line is read to its end and handed on empty, so it is skipped.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::mcp_stdio::detail {

class LineReader {
public:
    LineReader(int fd, std::size_t max_line) : fd_(fd), max_(max_line) {}

    // The next line without its line feed (the last one may lack it); false
    // at the end of input or on a read error.
    bool next(std::string& line);

private:
    bool fill();

    int fd_;
    std::size_t max_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace velmora::mcp_stdio::detail
