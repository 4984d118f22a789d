/*
 * Repeats write() from the offset reached so far until the whole buffer has gone; empty data
 * succeeds without a call.
 */
#include "core/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora {

std::error_code write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Bytes written before the failure stay written.
        if (n < 0) return {errno, std::generic_category()};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace velmora
