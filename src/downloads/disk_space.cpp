#include "downloads/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

namespace velmora::downloads {

namespace {

constexpr double GIB = 1073741824.0;

// White space as a header value may end in (Latin-1 text, as Python's \s
// sees it after the value was decoded).
bool trailing_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}

std::string gib(double bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", bytes / GIB);
    return buf;
}

}  // namespace

std::uint64_t statvfs_free_space(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), "statvfs");
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::int64_t _parse_total_from_content_range(std::optional<std::string_view> val) {
    if (!val || val->empty()) return 0;
    std::string_view s = *val;
    while (!s.empty() && trailing_blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::size_t digits_from = s.size();
    while (digits_from > 0 && s[digits_from - 1] >= '0' && s[digits_from - 1] <= '9') --digits_from;
    if (digits_from == s.size() || digits_from == 0 || s[digits_from - 1] != '/') return 0;
    std::int64_t total = 0;
    const auto [end, ec] = std::from_chars(s.data() + digits_from, s.data() + s.size(), total);
    // A total past the 64-bit range names no real file: no usable total.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return total;
}

void _ensure_disk_space(const std::filesystem::path& parent, std::int64_t need, std::string_view label,
                        const FreeSpaceFn& free_space) {
    if (need <= 0) return;
    std::uint64_t available = 0;
    try {
        available = free_space(parent);
    } catch (const std::system_error&) {
        return;  // the system cannot tell: no check
    }
    if (available >= static_cast<std::uint64_t>(need)) return;
    throw DiskSpaceError("Недостаточно места на диске для «" + std::string(label) + "»: нужно " +
                         gib(static_cast<double>(need)) + " ГБ, свободно " + gib(static_cast<double>(available)) +
                         " ГБ");
}

}  // namespace velmora::downloads
