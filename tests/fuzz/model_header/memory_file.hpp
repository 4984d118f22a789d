// The readers take paths: each input becomes the content of one in-memory
// file, reached through /proc/self/fd, so the real read and seek calls run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("model_header_fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& write(std::string_view bytes) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        if (!bytes.empty() &&
            ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        return path_;
    }

private:
    int fd_;
    std::string path_;
};
