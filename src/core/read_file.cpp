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

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.get() < 0) throw_errno("cannot open a file", path);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) throw_errno("cannot read the status of a file", path);
    // One byte more than the size, so that the end shows in the first pass.
    std::string out(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    std::size_t len = 0;
    for (;;) {
        if (len == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(f.get(), out.data() + len, out.size() - len);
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

}  // namespace velmora
