// Total physical memory of this machine.
#pragma once

#include <cstdint>

namespace velmora::platform {

// Physical pages times the page size, in bytes; 0 when the system does not say.
std::uint64_t host_ram_bytes();

// Tests put a fixed reading in place of the system's; nullptr restores it.
// Returns the reader that was in place before.
using HostRamReader = std::uint64_t (*)();
HostRamReader set_host_ram_reader(HostRamReader reader);

}  // namespace velmora::platform
