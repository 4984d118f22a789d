/*
 * Each function here is one step of a rewrite that callers run in a fixed order: lock the path,
 * read the bytes, build the new text, then hand both old and new to the replace step. The bytes
 * read under the lock serve twice, to detect an unchanged text and as the backup's content, so
 * they must not come from an earlier read.
 */
#include "agents/settings_file.hpp"

#include "core/atomic_write.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velmora::agents::detail {
namespace {

constexpr fs::perms NEW_FILE_MODE = fs::perms::owner_read | fs::perms::owner_write;

// Guards the map alone and is released before anyone waits for a file's own mutex, so a long
// rewrite of one file does not hold up the others.
std::mutex locks_guard;
// One entry per settings file ever touched: a handful for the whole run.
std::map<std::string, std::shared_ptr<std::mutex>> locks;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        throw fs::filesystem_error("cannot read the file's mode", p,
                                   std::error_code(errno, std::generic_category()));
    return st;
}

// The backup: the old content with the file's mode and time stamps.
void write_backup(const fs::path& p, const std::string& old, const struct stat& st) {
    const fs::path backup = fs::path(p.string() + std::string(BACKUP_SUFFIX));
    // The mask drops the file-type bits: an st_mode of 0100600 gives 0600.
    atomic_write_bytes(backup, old, static_cast<fs::perms>(st.st_mode) & fs::perms::mask);
    // utimensat takes access time first, then modification time. It runs after the write, which
    // would itself set new stamps.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, backup.c_str(), times, 0) != 0)
        throw fs::filesystem_error("cannot set the backup's time stamps", backup,
                                   std::error_code(errno, std::generic_category()));
}

}  // namespace

std::unique_lock<std::mutex> lock_settings_file(const fs::path& p) {
    // Spellings of one path share a mutex: /a/./b/../c.json and /a/c.json both give /a/c.json.
    const std::string key = fs::absolute(p).lexically_normal().string();
    std::shared_ptr<std::mutex> m;
    {
        std::lock_guard guard(locks_guard);
        auto& slot = locks[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        m = slot;
    }
    // The map never drops an entry, so the mutex outlives the lock.
    return std::unique_lock<std::mutex>(*m);
}

std::optional<std::string> read_settings_file(const fs::path& p) {
    std::error_code ec;
    // With `ec` a failed lookup does not throw; it counts as no file, as a directory does. An
    // empty file passes and yields an empty string, not nullopt.
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file", p, std::make_error_code(std::errc::permission_denied));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        throw fs::filesystem_error("cannot read file", p, std::make_error_code(std::errc::io_error));
    return std::move(out).str();
}

void replace_settings_file(const fs::path& p, const std::optional<std::string>& old, std::string_view text) {
    if (old && *old == text) return;
    fs::perms mode = NEW_FILE_MODE;
    if (old) {
        // The mode is taken before the replacement, and a backup that fails throws here, leaving
        // the settings file untouched.
        const struct stat st = stat_of(p);
        write_backup(p, *old, st);
        mode = static_cast<fs::perms>(st.st_mode) & fs::perms::mask;
    }
    atomic_write_bytes(p, text, mode);
}

void require_utf8(const fs::path& p, std::string_view text) {
    if (!valid_utf8(text)) throw std::runtime_error(p.filename().string() + ": текст не в кодировке UTF-8");
}

}  // namespace velmora::agents::detail
