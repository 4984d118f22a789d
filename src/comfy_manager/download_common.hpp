// Private to the engine manager's downloads: requests, the paths beside a
// destination and the resume record.
#pragma once

#include "net/http_client.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::comfy_manager::detail {

inline constexpr std::uint64_t SEGMENT_BYTES = 16777216;  // 16 MiB
inline constexpr std::uint64_t MIB = 1048576;
inline constexpr std::string_view USER_AGENT = "VelmoraStudio/1.0";

std::filesystem::path part_path(const std::filesystem::path& dest);
std::filesystem::path meta_path(const std::filesystem::path& dest);

// A GET carrying only the User-Agent, redirects followed.
net::HttpRequest download_request(const std::string& url, std::chrono::seconds connect_timeout,
                                  std::chrono::seconds stall_timeout);

// "bytes 0-0/12345" -> 12345; 0 when the total is absent or "*".
std::uint64_t content_range_total(std::string_view header);
// The (start, end, total) of "bytes start-end/total"; none otherwise.
struct ContentRange {
    std::uint64_t start, end, total;
};
std::optional<ContentRange> parse_content_range(std::string_view header);

// The finished segments the record beside `dest` lists, when it belongs to a
// part file of `total` bytes; none when it is missing, unreadable or for
// another download. Entries out of range are dropped.
std::optional<std::set<std::uint64_t>> read_resume_record(const std::filesystem::path& dest, std::uint64_t total);
// Writes the record through the atomic writer; false when that failed.
bool write_resume_record(const std::filesystem::path& dest, std::uint64_t total,
                         const std::set<std::uint64_t>& done);

}  // namespace velmora::comfy_manager::detail
