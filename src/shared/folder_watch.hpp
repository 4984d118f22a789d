// Which entries of one folder changed since the last look, whoever changed
// them: the kernel reports each write, truncation, time or mode change,
// creation, removal and rename of an entry of the folder. A cache of what
// the folder's files hold can then be trusted without a status read per
// file, and still see every change made behind its back.
//
// Where that cannot be told, every entry counts as changed and the caller
// falls back to reading each file's status: the kernel has no watch to spare,
// the folder lies on a network file system (whose other clients the kernel
// never hears of), events were lost, or the folder at the path is no longer
// the watched one (it or a parent was moved, removed or mounted over). Not
// reported at all: changes of the file a symbolic link in the folder points
// to (the owner never trusts a link), writes through a hard link in another
// folder, and writes through a memory mapping.
//
// Not thread-safe: the owner calls it under its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::shared {

class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& dir);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Calls `changed` with the name of each entry changed since the last
    // call (a name may come more than once). False when the changes cannot
    // be told: then every entry counts as changed.
    bool take(const std::function<void(std::string_view)>& changed);

private:
    void stop();

    const std::string dir_;
    int fd_ = -1;
    int wd_ = -1;
    std::uint64_t dev_ = 0;  // the watched folder, to notice another one at the path
    std::uint64_t ino_ = 0;
};

}  // namespace velmora::shared
