// Files a process makes for work in progress (the temporaries of atomic
// writes, spooled upload bodies) carry its process id in their names, so a
// later start can tell the files of a process that was killed from those of
// one still running, which may share the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora {

// A sweep looks at no more entries of one folder than this.
inline constexpr std::size_t MAX_SWEPT_ENTRIES = 1'000'000;

// The process id written as decimal digits without a leading zero, when the
// text is one.
std::optional<long> parse_pid(std::string_view digits);

// Whether a file whose name gives `pid` as its writer's was left by work
// that can no longer finish: that process has ended, or `pid` is this
// process's own, which an earlier process had. The second holds only while
// this process has not made such files itself: the sweeps that ask run at
// start-up, before their store writes.
bool writer_ended(long pid);

// Calls `visit` with each entry directly in `folder`, no more than
// MAX_SWEPT_ENTRIES of them. A folder that does not exist or cannot be read
// holds none. Blocking.
void for_each_swept_entry(const std::filesystem::path& folder,
                          const std::function<void(const std::filesystem::directory_entry&)>& visit);

// Removes the files directly in `folder` whose name `stale` accepts, looking
// at no more than MAX_SWEPT_ENTRIES entries, and returns how many went. A
// folder that does not exist holds none; a file that cannot be removed stays.
// Blocking.
std::size_t remove_stale_files(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view name)>& stale);

}  // namespace velmora
