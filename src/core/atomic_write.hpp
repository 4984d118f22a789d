// Whole-file writes that a reader, another process or a crash never sees half
// done: the bytes go to a temporary file beside the target, are flushed to
// disk (see Durability), and then replace the target in one rename.
//
// The temporary is named "." + the target's name + "." + the writer's
// process id + "." + 12 random hexadecimal digits + ".tmp". A write cut
// short by a crash leaves it behind; the writer's id lets a later start take
// it without touching a write that another running process has under way.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmora {

// Who may read the written file: `shared` creates it as ordinary files are
// (0666 less the umask); `owner_only` with mode 0600, for files holding secrets.
enum class FileAccess { shared, owner_only };

// `durable`: the bytes reach the disk before the rename and the rename after
// it, so a crash leaves the old file or the new one. `cache`, for a file that
// is rebuilt when lost: the rename alone, so readers still never see half a
// file, while a crash may leave it empty or old. Forcing even a small file to
// disk waits for the file system's journal, which after a large download or
// upload can take seconds.
enum class Durability { durable, cache };

// Creates missing parent folders. Throws std::filesystem::filesystem_error.
void atomic_write_bytes(const std::filesystem::path& dest, std::string_view data,
                        FileAccess access = FileAccess::shared, Durability durability = Durability::durable);
// The same with the written file's permission bits set to exactly `mode`
// (the umask does not apply): a rewrite that keeps the mode of the file it
// replaces.
void atomic_write_bytes(const std::filesystem::path& dest, std::string_view data,
                        std::filesystem::perms mode);

struct JsonWriteOptions {
    bool ensure_ascii = false;
    std::optional<int> indent;
    std::optional<std::pair<std::string, std::string>> separators;
    FileAccess access = FileAccess::shared;
};
void atomic_write_json(const std::filesystem::path& dest, const Json& obj, const JsonWriteOptions& opts = {});

// One line, no blanks between tokens, ASCII only.
void _write_json(const std::filesystem::path& path, const Json& data);

// What the name of an atomic write's temporary file tells: the target's
// name, and the writer's process id (none in the older form without one,
// "." + target + "." + 12 hexadecimal digits + ".tmp"). nullopt for any
// other name.
struct TemporaryName {
    std::string_view target;
    std::optional<long> pid;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name);

// Removes from `folder` (not from the folders in it) the temporaries of
// writes that can no longer finish: those of an ended process, of an earlier
// one that had this process's id, and those of the older form. Call it before
// this process writes into `folder`. Returns how many went; blocking.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);
// The same in `folder` and in each folder directly in it.
std::size_t remove_stale_temporaries_below(const std::filesystem::path& folder);

namespace detail {
// Test hook: replaces the rename step (returns the error of one attempt) and
// the pause between attempts. Reset with an empty function.
using RenameFn =
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
using SleepFn = std::function<void(double seconds)>;
void set_rename_for_test(RenameFn rename, SleepFn sleep);
}  // namespace detail

}  // namespace velmora
