// A second name for a stored tile: a hard link with its times refreshed, or
// a byte copy where the file system refuses the link.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace velmora::projects {

// Makes `target` (absent) a link to `source`, times set to the clock's now;
// copies the bytes when linking or setting the times fails.
void link_or_copy(const std::filesystem::path& source, const std::filesystem::path& target);

namespace detail {
// Test hook: replaces link(2); an empty function restores it.
using LinkFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
void set_link_for_test(LinkFn fn);
}  // namespace detail

}  // namespace velmora::projects
