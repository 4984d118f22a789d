// Two checks every model download shares: the total length named by a
// Content-Range answer, and the refusal of a download that does not fit on
// the disk. The free-space query is a parameter, so tests can stand in for a
// full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace velmora::downloads {

// A download that does not fit; its text is what the user sees.
class DiskSpaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes available to the current user on the volume that holds `folder`;
// throws std::system_error when the system cannot tell.
using FreeSpaceFn = std::function<std::uint64_t(const std::filesystem::path& folder)>;

// statvfs: free blocks available to unprivileged users times the fragment size.
std::uint64_t statvfs_free_space(const std::filesystem::path& folder);

// The total after the last "/" of a Content-Range value ("bytes 0-9/5000"
// gives 5000), trailing blanks allowed; 0 when the value is missing or empty,
// the total is "*", or no such number ends it.
std::int64_t _parse_total_from_content_range(std::optional<std::string_view> val);

// Returns when `need` bytes fit on the volume of `parent` (or when `need` is
// not positive, or the free space cannot be read); otherwise throws
// DiskSpaceError naming `label` and both sizes in GiB.
void _ensure_disk_space(const std::filesystem::path& parent, std::int64_t need, std::string_view label,
                        const FreeSpaceFn& free_space = statvfs_free_space);

}  // namespace velmora::downloads
