#include "core/read_file.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace {

[[noreturn]] void throw_errno(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The rest of an open file whose status is `st`.
std::string read_open(int fd, const struct stat& st, const std::filesystem::path& path) {
    // One byte more than the size, so that the end shows in the first pass.
    std::string out(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    std::size_t len = 0;
    for (;;) {
        if (len == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read a file", path);
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    out.resize(len);
    return out;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.get() < 0) throw_errno("cannot open a file", path);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) throw_errno("cannot read the status of a file", path);
    return read_open(f.get(), st, path);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    // Non-blocking open, so that a FIFO in the path's place never waits for
    // a writer; it is refused as not regular just after.
    UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        return read_open(f.get(), st, path);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

}  // namespace velmora
