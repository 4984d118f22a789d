/*
 * Wraps the POSIX status and time calls for the store. file_status separates "not there" from real
 * failures, which throw, while try_file_status folds both into nullopt; read_json_file builds on
 * the stricter one.
 */
#include "shared/files.hpp"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace velmora::shared {
namespace {

// Reads errno, so it must be called before anything else can overwrite it.
[[noreturn]] void throw_errno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

FileStatus status_of(const struct stat& st) {
    FileStatus s;
    s.regular = S_ISREG(st.st_mode);
    s.directory = S_ISDIR(st.st_mode);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.size = static_cast<std::int64_t>(st.st_size);
    return s;
}

}  // namespace

std::optional<FileStatus> file_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means that a parent in the path is a plain file, so the path cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw_errno("cannot read the status of a file", path);
    }
    return status_of(st);
}

std::optional<FileStatus> try_file_status(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return status_of(st);
}

bool is_symlink(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<Json> read_json_file(const fs::path& path) {
    const auto st = file_status(path);
    if (!st || !st->regular) return std::nullopt;
    const std::string text = read_file(path);
    try {
        return parse(text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

bool set_mtime(const fs::path& path, double seconds) {
    // Rounding down keeps the nanoseconds non-negative, as utimensat requires: -1.25 becomes -2
    // seconds plus 750000000 nanoseconds.
    const double whole = std::floor(seconds);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace velmora::shared
