/*
 * Unpacks the engine archive by trying external tools first and libarchive last, then moves the
 * wrapper folder's contents up into the engine folder. The libarchive path checks each entry's
 * name and link target as text before joining it to the resolved destination, and only then writes
 * it. Flattening runs after whichever way succeeded, and does nothing when there is no wrapper to
 * lift.
 */
#include "comfy_manager/extract.hpp"

#include "comfy_manager/errors.hpp"
#include "core/log.hpp"
#include "platform/process_spawn.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string_view>

namespace velmora::comfy_manager {
namespace fs = std::filesystem;

namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// Runs an archive tool to its end; its output is dropped unread.
int run_tool(const fs::path& program, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    // With no pipe to drain, a talkative tool cannot fill a buffer and block while wait() sits
    // here.
    options.output = platform::OutputMode::null_device;
    return platform::spawn_process(options).wait();
}

// A path inside the archive that stays inside the destination: relative and
// without a ".." component.
bool safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
    // would end up inside.
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

// A symbolic link's target, seen from the entry's folder, stays inside.
bool safe_link_target(std::string_view entry, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Counts folders below the destination, starting from the link's own folder. For the entry
    // "a/b/link" the depth starts at 2: the target "../../c" goes 1, 0, 1 and passes, while
    // "../../../c" reaches -1 and is refused. The test is made at each step, so a path that leaves
    // and comes back is refused too.
    int depth = 0;
    const fs::path parent = fs::path(entry).parent_path();
    for (const auto& part : parent)
        if (part != "." && !part.empty()) ++depth;
    for (const auto& part : fs::path(target)) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

[[noreturn]] void fail(archive* a, const std::string& what) {
    // libarchive returns null when it has recorded no error, hence the fallback text.
    const char* message = archive_error_string(a);
    throw ComfyManagerError(what + ": " + (message != nullptr ? message : "ошибка архива"));
}

}  // namespace

std::optional<fs::path> _find_7z() {
    for (const char* name : {"7z", "7za"})
        if (auto found = platform::find_program(name)) return found;
    return std::nullopt;
}

void extract_with_libarchive(const fs::path& archive_path, const fs::path& dest) {
    // The destination's own links are resolved once, so the symlink check
    // below only ever judges what the archive itself creates.
    const fs::path root = fs::canonical(dest);
    ReadArchive in(archive_read_new(), archive_read_free);
    WriteArchive out(archive_write_disk_new(), archive_write_free);
    archive_read_support_format_7zip(in.get());
    // Entry paths are checked here and joined to the destination, so the
    // absolute-path refusal would refuse every one of them.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
        fail(in.get(), "Не удалось открыть архив " + archive_path.string());
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's failure codes lie below ARCHIVE_WARN, so this comparison lets warnings
        // through and stops on real failures; the checks below work the same way.
        if (r < ARCHIVE_WARN) fail(in.get(), "Не удалось прочитать архив");
        const char* raw_name = archive_entry_pathname(entry);
        // Copied because raw_name points into the entry, whose path is replaced further down. A
        // missing name becomes empty, which safe_relative refuses.
        const std::string name = raw_name != nullptr ? raw_name : "";
        if (!safe_relative(name)) throw ComfyManagerError("Архив содержит недопустимый путь: " + name);
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !safe_link_target(name, target))
                throw ComfyManagerError("Архив содержит ссылку за пределы папки: " + name);
        }
        // A hard link names another entry of the archive, so it is checked and joined to the root
        // like the path itself; left relative, it would be looked up from the process's working
        // directory.
        if (const char* hard = archive_entry_hardlink(entry)) {
            if (!safe_relative(hard)) throw ComfyManagerError("Архив содержит ссылку за пределы папки: " + name);
            archive_entry_copy_hardlink(entry, (root / hard).c_str());
        }
        archive_entry_copy_pathname(entry, (root / name).c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) fail(out.get(), "Не удалось распаковать " + name);
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
                if (rb == ARCHIVE_EOF) break;
                if (rb < ARCHIVE_WARN) fail(in.get(), "Не удалось прочитать " + name);
                // Each block carries its own offset, so gaps in a sparse file keep their place.
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    fail(out.get(), "Не удалось записать " + name);
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) fail(out.get(), "Не удалось записать " + name);
    }
    // Closing applies the folder permissions and times that libarchive held back until the
    // contents were written, so it must succeed before the result counts as complete.
    if (archive_write_close(out.get()) != ARCHIVE_OK) fail(out.get(), "Не удалось завершить распаковку");
}

void _extract_7z(const fs::path& archive_path, const fs::path& dest) {
    // Must come first: bsdtar's -C and the canonical() call of the in-process reader both need an
    // existing folder.
    fs::create_directories(dest);
    if (const auto seven = _find_7z()) {
        // The -o switch takes its folder without a space, and -y answers the overwrite questions,
        // which nobody would see with the output dropped.
        const int code = run_tool(*seven, {"x", archive_path.string(), "-o" + dest.string(), "-y"});
        if (code == 0) return _flatten_portable_root(dest);
        // Whatever the failed tool already wrote stays in dest, and the next way unpacks over it.
        log.warning("[ComfyUI] 7z вернул код " + std::to_string(code) + ", пробую tar/py7zr...");
    }
    if (const auto tar = platform::find_program("bsdtar")) {
        if (run_tool(*tar, {"-xf", archive_path.string(), "-C", dest.string()}) == 0)
            return _flatten_portable_root(dest);
    }
    extract_with_libarchive(archive_path, dest);
    _flatten_portable_root(dest);
}

void _flatten_portable_root(const fs::path& comfy_dir) {
    const fs::path wrapper = comfy_dir / "ComfyUI_windows_portable";
    std::error_code ec;
    // symlink_status does not follow links, so a wrapper that is itself a link is left alone.
    if (!fs::is_directory(fs::symlink_status(wrapper, ec)) ||
        !fs::is_regular_file(wrapper / "ComfyUI" / "main.py", ec))
        return;
    // The names are collected first because moving entries out of a folder while iterating over it
    // may or may not show up in the iteration.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(wrapper), end; it != end; ++it) entries.push_back(it->path());
    for (const auto& entry : entries) {
        const fs::path target = comfy_dir / entry.filename();
        const auto entry_status = fs::symlink_status(entry);
        const auto target_status = fs::symlink_status(target, ec);
        const bool entry_dir = fs::is_directory(entry_status);
        const bool target_dir = fs::is_directory(target_status);
        // The target's status is taken without following links, so even a dangling link counts as
        // present and is not mistaken for a free name.
        if (!fs::exists(target_status)) {
            fs::rename(entry, target, ec);
            if (ec) {
                // A rename cannot cross file systems, for example when the target is a separate
                // mount; copying and then deleting can.
                fs::copy(entry, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                fs::remove_all(entry, ec);
            }
        } else if (entry_dir && target_dir) {
            // Merging overwrites files present on both sides and keeps those only the target has,
            // such as models the user added.
            fs::copy(entry, target,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                         fs::copy_options::copy_symlinks);
            fs::remove_all(entry, ec);
        } else if (!entry_dir && !target_dir) {
            fs::rename(entry, target);
        } else if (!entry_dir) {
            // A file onto a folder lands inside it, as a move does.
            const fs::path inside = target / entry.filename();
            if (fs::exists(fs::symlink_status(inside, ec)))
                throw ComfyManagerError("Не удалось переместить " + entry.string() + ": " + inside.string() +
                                        " уже существует");
            fs::rename(entry, inside);
        } else {
            throw ComfyManagerError("Не удалось переместить папку " + entry.string() + " на файл " +
                                    target.string());
        }
    }
    // Removes the wrapper only if it is empty; an error here is ignored, since the contents are
    // already in place.
    fs::remove(wrapper, ec);
}

}  // namespace velmora::comfy_manager
