/*
 * Takes and drops a shared flock on a lock file; the open descriptor carries the lock, so the
 * caller keeps it until release.
 */
#include "launcher/app_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace velmora::launcher {

std::optional<int> _acquire_app_mutex(const std::filesystem::path& data_dir, std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return std::nullopt;
    const std::filesystem::path file = data_dir / (std::string(name) + ".lock");
    // O_CLOEXEC stops programs started later from inheriting the descriptor and keeping the lock
    // alive after release.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

void _release_app_mutex(std::optional<int> handle) {
    if (handle && *handle > 0) ::close(*handle);
}

}  // namespace velmora::launcher
