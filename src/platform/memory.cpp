/*
 * Reports the machine's physical memory, from an injected reader when one is set and from sysconf
 * otherwise.
 */
#include "platform/memory.hpp"

#include <unistd.h>

#include <atomic>

namespace velmora::platform {
namespace {

std::uint64_t system_reading() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell; the casts below would turn that into a huge
    // unsigned number.
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::atomic<HostRamReader> g_reader{nullptr};

}  // namespace

std::uint64_t host_ram_bytes() {
    const HostRamReader reader = g_reader.load();
    return reader != nullptr ? reader() : system_reading();
}

HostRamReader set_host_ram_reader(HostRamReader reader) {
    return g_reader.exchange(reader);
}

}  // namespace velmora::platform
