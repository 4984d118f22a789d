/*
 * Saves Base64 data from a page as a new file and shows saved files in the file manager.
 * _save_download decodes the data, cleans the name, then tries numbered names until one is free,
 * writing a .part file and renaming it into place. _reveal_download accepts only paths inside the
 * download folder. The helpers throw on system errors, and these two functions turn that into an
 * error object or false.
 */
#include "studio_browser/downloads.hpp"

#include "core/base64.hpp"
#include "core/write_all.hpp"
#include "platform/process_spawn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora::studio_browser {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view DEFAULT_NAME = "download.bin";
constexpr int MAX_NUMBER = 999;

// The unsigned type matters: as signed chars, the bytes of UTF-8 letters would be negative and
// count as below 0x20.
bool forbidden(unsigned char c) {
    return c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string trim_spaces_dots(std::string_view s) {
    const auto first = s.find_first_not_of(" .");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" .") - first + 1));
}

[[noreturn]] void fail(const std::string& what, int err) {
    throw std::system_error(err, std::generic_category(), what);
}

// Writes `data` into a new file `path`; false when the name is taken.
bool write_new(const fs::path& path, std::string_view data) {
    // O_EXCL makes the kernel refuse an existing name, so two overlapping saves cannot open the
    // same .part file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fail(path.string(), errno);
    }
    if (const std::error_code ec = write_all(fd, data)) {
        ::close(fd);
        fail(path.string(), ec.value());
    }
    // Synced before the caller renames it, so the final name does not stand for data still waiting
    // to reach the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) fail(path.string(), errno);
    return true;
}

// Moves `from` onto `to` unless something is there; false when it is.
bool move_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel tests and moves in one step, so a file that appeared since the caller's check is
    // not overwritten, as it would be by a plain rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    fail(to.string(), errno);
}

fs::path numbered(const fs::path& dir, const std::string& name, int n) {
    if (n == 0) return dir / name;
    // Only the last dot starts the suffix: "a.tar.gz" with n = 2 becomes "a.tar (2).gz".
    const auto dot = name.rfind('.');
    const bool has_suffix = dot != std::string::npos && dot > 0;
    const std::string stem = has_suffix ? name.substr(0, dot) : name;
    const std::string suffix = has_suffix ? name.substr(dot) : "";
    return dir / (stem + " (" + std::to_string(n) + ")" + suffix);
}

// Whether `path` lies inside `dir`, component by component, after both
// are resolved (links and "..").
bool inside(const fs::path& dir, const fs::path& path) {
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist, so a file that has gone can still
    // be tested.
    const fs::path base = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    const fs::path full = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Comparing whole components keeps "/d/Downloads2" out of "/d/Downloads", which a text prefix
    // test would let in.
    auto b = base.begin(), f = full.begin();
    for (; b != base.end(); ++b, ++f)
        if (f == full.end() || *b != *f) return false;
    return true;
}

}  // namespace

std::string _download_name(std::string_view filename) {
    std::string_view name = filename.empty() ? DEFAULT_NAME : filename;
    // Both kinds of slash count, whatever system the name came from; the next step drops a drive,
    // so "C:a.txt" gives "a.txt".
    if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    std::string clean;
    bool in_run = false;
    for (char c : name) {
        const bool bad = forbidden(static_cast<unsigned char>(c));
        // Only the first character of a bad run adds an underscore: "a<>b?.txt" becomes
        // "a_b_.txt".
        if (bad && !in_run) clean += '_';
        if (!bad) clean += c;
        in_run = bad;
    }
    std::string out = trim_spaces_dots(clean);
    return out.empty() ? std::string(DEFAULT_NAME) : out;
}

JsonObject _save_download(const fs::path& dir, std::string_view filename, std::string_view data_b64) {
    try {
        // Decoded first, so bad data fails before a folder or file is created.
        const std::string raw = base64_decode(data_b64);
        const std::string name = _download_name(filename);
        fs::create_directories(dir);
        for (int n = 0; n <= MAX_NUMBER; ++n) {
            const fs::path target = numbered(dir, name, n);
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link also counts as a taken
            // name.
            if (fs::exists(fs::symlink_status(target, ec))) continue;
            fs::path part = target;
            part += ".part";
            if (!write_new(part, raw)) continue;
            if (!move_no_replace(part, target)) {
                // The target was taken in the meantime. The .part file is this save's own and is
                // removed before the next number is tried.
                fs::remove(part, ec);
                continue;
            }
            return JsonObject{{"ok", true},
                              {"name", target.filename().string()},
                              {"path", target.string()},
                              {"size", static_cast<std::int64_t>(raw.size())}};
        }
        return JsonObject{{"ok", false}, {"error", "No free file name in Downloads"}};
    } catch (const std::exception& e) {
        return JsonObject{{"ok", false}, {"error", e.what()}};
    }
}

bool _reveal_download(const fs::path& dir, const std::string& filepath, const FileShower& show,
                      const FolderOpener& open) {
    try {
        const fs::path path(filepath);
        if (filepath.empty() || !inside(dir, path)) return false;
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return show(path) || open(path.parent_path());
        if (fs::is_directory(path.parent_path(), ec)) return open(path.parent_path());
        // With the folder gone too there is nothing to open, and that is not reported as a
        // failure.
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool open_folder(const fs::path& folder) {
    try {
        platform::SpawnOptions o;
        o.program = "xdg-open";
        o.args = {folder.string()};
        o.output = platform::OutputMode::null_device;
        platform::spawn_detached(o);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velmora::studio_browser
