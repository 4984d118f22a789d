/*
 * Replaces files in one step and clears away what interrupted replacements left behind. The public
 * writers all end in write_atomically, which fills a new temporary file, renames it over the
 * target with a few retries, and removes it if anything throws. The name it gives the temporary is
 * the one parse_temporary_name takes apart, and the sweeps rely on that to tell leftovers from
 * other files, so the two must change together. The rename and sleep hooks are the only state
 * shared between calls.
 */
#include "core/atomic_write.hpp"

#include "core/ids.hpp"
#include "core/stale_files.hpp"
#include "core/write_all.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Six attempts have five pauses between them, of 15, 30, 45, 60 and 75 ms, so a target that stays
// locked costs about 225 ms before the error is thrown.
constexpr int RENAME_ATTEMPTS = 6;
constexpr double RENAME_PAUSE_STEP = 0.015;
constexpr std::size_t RANDOM_DIGITS = 12;
constexpr std::string_view TMP_SUFFIX = ".tmp";

// Guards both hooks below; an empty hook means the system function is used.
std::mutex hooks_mutex;
detail::RenameFn rename_hook;
detail::SleepFn sleep_hook;

std::error_code errno_code(int err) {
    return {err, std::generic_category()};
}

[[noreturn]] void fail(const char* what, const fs::path& path, std::error_code ec) {
    throw fs::filesystem_error(what, path, ec);
}

// The rename was refused because the target is locked or not ours to replace
// right now; another process holding it open usually lets go within moments.
bool is_permission_error(std::error_code ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::device_or_resource_busy;
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

void system_sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Writes all of `data` to a new file at `path`, forced to disk when
// `durable`. With `exact`, the mode is set as given rather than filtered by
// the umask.
void write_new_file(const fs::path& path, std::string_view data, mode_t mode, bool exact, bool durable) {
    // O_EXCL makes the call fail if the name is already taken, so a write never lands in an
    // existing file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create temporary file", path, errno_code(errno));
    if (exact && ::fchmod(fd, mode) != 0) {
        // Kept before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        fail("cannot set the mode of temporary file", path, errno_code(err));
    }
    if (const std::error_code ec = write_all(fd, data)) {
        ::close(fd);
        fail("cannot write temporary file", path, ec);
    }
    if (durable && ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail("cannot flush temporary file", path, errno_code(err));
    }
    // Some file systems report a failed write only at close, so an error here must stop the
    // rename.
    if (::close(fd) != 0) fail("cannot close temporary file", path, errno_code(errno));
}

// Makes the rename itself durable. Best effort: the new content is already in
// place for every reader, so a failure here changes nothing they see.
void sync_folder(const fs::path& folder) {
    // A target given as a bare file name has an empty parent path, which stands for the current
    // folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void write_atomically(const fs::path& dest, std::string_view data, mode_t mode, bool exact,
                      Durability durability = Durability::durable) {
    const bool durable = durability == Durability::durable;
    const fs::path folder = dest.parent_path();
    if (!folder.empty()) fs::create_directories(folder);

    detail::RenameFn rename_fn;
    detail::SleepFn sleep_fn;
    {
        // The hooks are copied so that the lock is released before the rename and the pauses; a
        // slow write then holds up no other.
        std::lock_guard lock(hooks_mutex);
        rename_fn = rename_hook ? rename_hook : system_rename;
        sleep_fn = sleep_hook ? sleep_hook : system_sleep;
    }

    // It lies in the target's own folder because a rename cannot cross file systems. For "a.json"
    // and process 4242 the name looks like ".a.json.4242.0123456789ab.tmp".
    const fs::path tmp = folder / ("." + dest.filename().string() + "." + std::to_string(::getpid()) + "." +
                                   random_hex(RANDOM_DIGITS) + std::string(TMP_SUFFIX));
    try {
        write_new_file(tmp, data, mode, exact, durable);
        for (int attempt = 1;; ++attempt) {
            const std::error_code ec = rename_fn(tmp, dest);
            if (!ec) break;
            // Errors other than a refusal, such as a full disk, are thrown at once, since waiting
            // a moment would not help.
            if (!is_permission_error(ec) || attempt == RENAME_ATTEMPTS) {
                throw fs::filesystem_error("cannot replace file", tmp, dest, ec);
            }
            sleep_fn(RENAME_PAUSE_STEP * attempt);
        }
    } catch (...) {
        // A failed removal is ignored so that the caller gets the error that caused it.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw;
    }
    if (durable) sync_folder(folder);
}

}  // namespace

void atomic_write_bytes(const fs::path& dest, std::string_view data, FileAccess access, Durability durability) {
    write_atomically(dest, data, access == FileAccess::owner_only ? 0600 : 0666, false, durability);
}

void atomic_write_bytes(const fs::path& dest, std::string_view data, fs::perms mode) {
    // The mask drops bits that are not part of a file mode. The write is durable, by the default
    // of write_atomically.
    write_atomically(dest, data, static_cast<mode_t>(mode & fs::perms::mask), true);
}

// The text is complete before any file is touched, so a failure in dumps leaves the target as it
// was.
void atomic_write_json(const fs::path& dest, const Json& obj, const JsonWriteOptions& opts) {
    DumpOptions dump;
    dump.indent = opts.indent;
    dump.separators = opts.separators;
    dump.ensure_ascii = opts.ensure_ascii;
    const std::string text = dumps(obj, dump);
    atomic_write_bytes(dest, text, opts.access);
}

void _write_json(const fs::path& path, const Json& data) {
    JsonWriteOptions opts;
    opts.ensure_ascii = true;
    opts.separators = std::pair<std::string, std::string>(",", ":");
    atomic_write_json(path, data, opts);
}

// The result's target is a view into `name` and is valid only as long as that text. From
// ".a.json.4242.0123456789ab.tmp" it gives "a.json" and 4242.
std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(TMP_SUFFIX)) return std::nullopt;
    std::string_view rest = name.substr(1, name.size() - 1 - TMP_SUFFIX.size());
    // "<target>.<hex>" or "<target>.<pid>.<hex>", read from the end: the
    // target's own name may hold dots and digits.
    const auto last_dot = rest.rfind('.');
    if (last_dot == std::string_view::npos || !is_random_hex(rest.substr(last_dot + 1), RANDOM_DIGITS))
        return std::nullopt;
    rest = rest.substr(0, last_dot);
    TemporaryName out{rest, std::nullopt};
    // If the last part is not a process id, as in "a.json" from the older form, the whole rest
    // remains the target. A dot at the start is not split off, as that would leave no target.
    if (const auto dot = rest.rfind('.'); dot != std::string_view::npos && dot > 0) {
        if (const auto pid = parse_pid(rest.substr(dot + 1))) out = {rest.substr(0, dot), pid};
    }
    if (out.target.empty()) return std::nullopt;
    return out;
}

std::size_t remove_stale_temporaries(const fs::path& folder) {
    // A temporary without a process id goes at once; one with an id goes only when writer_ended
    // says so.
    return remove_stale_files(folder, [](std::string_view name) {
        const auto tmp = parse_temporary_name(name);
        return tmp && (!tmp->pid || writer_ended(*tmp->pid));
    });
}

std::size_t remove_stale_temporaries_below(const fs::path& folder) {
    std::size_t removed = remove_stale_temporaries(folder);
    for_each_swept_entry(folder, [&](const fs::directory_entry& entry) {
        std::error_code kind;
        // Links to folders are passed over, so the sweep does not reach into folders that lie
        // elsewhere.
        if (entry.is_directory(kind) && !entry.is_symlink(kind))
            removed += remove_stale_temporaries(entry.path());
    });
    return removed;
}

namespace detail {
void set_rename_for_test(RenameFn rename, SleepFn sleep) {
    std::lock_guard lock(hooks_mutex);
    rename_hook = std::move(rename);
    sleep_hook = std::move(sleep);
}
}  // namespace detail

}  // namespace velmora
