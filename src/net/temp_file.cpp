/*
 * Owns a uniquely named file on disk together with the stdio stream that writes it. A non-empty
 * path_ means ownership: remove(), run by the destructor and by move assignment, unlinks that
 * path, while release() empties it so that the file stays. The names carry the creating process's
 * id, which lets remove_stale() tell leftovers from the files of a running process.
 */
#include "net/temp_file.hpp"

#include "core/ids.hpp"
#include "core/stale_files.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::net {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIX = "velmora-";
constexpr std::size_t RANDOM_DIGITS = 16;

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

}  // namespace

TempFile TempFile::create(const fs::path& dir, std::string_view suffix) {
    // O_EXCL makes open() fail on a name already taken; a new random name is then tried, up to
    // nine attempts in all (0 to 8).
    for (int attempt = 0;; ++attempt) {
        TempFile t;
        t.path_ = dir / (std::string(PREFIX) + std::to_string(::getpid()) + "-" + random_hex(RANDOM_DIGITS) +
                         "." + std::string(suffix));
        const int fd = ::open(t.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int err = errno;
            // The path is cleared so that t's destructor does not unlink a file this call did not
            // create.
            t.path_.clear();
            if (err == EEXIST && attempt < 8) continue;
            fail("cannot create a temporary file", dir, err);
        }
        t.out_ = ::fdopen(fd, "wb");
        if (!t.out_) {
            // Saved first, as close() and unlink() may change errno.
            const int err = errno;
            ::close(fd);
            t.remove();
            fail("cannot open a temporary file", dir, err);
        }
        return t;
    }
}

bool TempFile::is_stale_name(std::string_view name) {
    if (!name.starts_with(PREFIX)) return false;
    name.remove_prefix(PREFIX.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    const auto pid = parse_pid(name.substr(0, dash));
    name.remove_prefix(dash + 1);
    // With "velmora-" and the id gone, "velmora-42-0123456789abcdef.tmp" leaves 16 digits, a dot
    // and the suffix; 18 characters is the least, for a one-letter suffix. Only suffixes of the
    // letters a to z match.
    if (!pid || name.size() < RANDOM_DIGITS + 2 || name[RANDOM_DIGITS] != '.' ||
        !is_random_hex(name.substr(0, RANDOM_DIGITS), RANDOM_DIGITS))
        return false;
    for (const char c : name.substr(RANDOM_DIGITS + 1))
        if (c < 'a' || c > 'z') return false;
    return writer_ended(*pid);
}

std::size_t TempFile::remove_stale(const fs::path& dir) {
    return remove_stale_files(dir, is_stale_name);
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::exchange(o.path_, {})),
      out_(std::exchange(o.out_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    // Without this check, self-assignment would delete the file it is meant to keep.
    if (this != &o) {
        remove();
        path_ = std::exchange(o.path_, {});
        out_ = std::exchange(o.out_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

TempFile::~TempFile() {
    remove();
}

void TempFile::write(std::string_view data) {
    if (!out_) fail("temporary file is closed", path_, EBADF);
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out_) != data.size())
        fail("cannot write a temporary file", path_, errno ? errno : EIO);
    // Counts bytes handed to the stream, some of which may still be in its buffer.
    size_ += data.size();
}

void TempFile::reserve(std::uint64_t n) {
    if (!out_) fail("temporary file is closed", path_, EBADF);
    // fallocate() rejects a length of zero.
    if (n == 0) return;
    if (::fallocate(::fileno(out_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) != 0 && errno != EOPNOTSUPP)
        fail("cannot write a temporary file", path_, errno);
}

void TempFile::write_from_pipe(int pipe, std::size_t n) {
    if (!out_) fail("temporary file is closed", path_, EBADF);
    // splice() writes to the descriptor directly, so bytes still buffered in the stream must go
    // out first to keep their order.
    if (std::fflush(out_) != 0) fail("cannot write a temporary file", path_, errno ? errno : EIO);
    while (n > 0) {
        // May move fewer than `n` bytes, hence the loop; 0 means the pipe ended early and is
        // reported as EIO.
        const ssize_t moved = ::splice(pipe, nullptr, ::fileno(out_), nullptr, n, SPLICE_F_MOVE);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) fail("cannot write a temporary file", path_, moved < 0 ? errno : EIO);
        n -= static_cast<std::size_t>(moved);
        size_ += static_cast<std::uint64_t>(moved);
    }
}

void TempFile::close() {
    if (!out_) return;
    // The stream pointer is cleared before the result is checked, since fclose() ends the stream
    // even when it fails and a second call on it would be invalid.
    const int rc = std::fclose(std::exchange(out_, nullptr));
    if (rc != 0) fail("cannot write a temporary file", path_, errno ? errno : EIO);
}

fs::path TempFile::release() {
    // If close() throws, path_ is still set, so the file remains owned and is removed later.
    if (out_) close();
    return std::exchange(path_, {});
}

void TempFile::remove() noexcept {
    if (out_) std::fclose(std::exchange(out_, nullptr));
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

}  // namespace velmora::net
