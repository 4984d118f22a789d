#include "projects/tile_link.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "shared/files.hpp"

#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace velmora::projects {
namespace {

std::mutex hook_mutex;
detail::LinkFn link_hook;

std::error_code make_link(const std::filesystem::path& from, const std::filesystem::path& to) {
    {
        std::lock_guard lock(hook_mutex);
        if (link_hook) return link_hook(from, to);
    }
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

}  // namespace

void detail::set_link_for_test(LinkFn fn) {
    std::lock_guard lock(hook_mutex);
    link_hook = std::move(fn);
}

void link_or_copy(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (!make_link(source, target)) {
        // One file under two names: this also refreshes the source's time,
        // and the tile collection counts a linked tile as new.
        if (shared::set_mtime(target, Clock::now())) return;
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
    }
    // No link (another file system, a refused link, too many links): the
    // bytes are copied, as a new file, so the source is never written.
    atomic_write_bytes(target, read_file(source));
}

}  // namespace velmora::projects
