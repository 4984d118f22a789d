// Puts a fixed host RAM reading in place of the system's for one test.
#pragma once

#include "platform/memory.hpp"

#include <cstdint>

namespace velmora::catalog::testing {

class FixedHostRam {
public:
    explicit FixedHostRam(std::uint64_t bytes) : previous_(platform::set_host_ram_reader(&read)) { value() = bytes; }
    ~FixedHostRam() { platform::set_host_ram_reader(previous_); }
    FixedHostRam(const FixedHostRam&) = delete;
    FixedHostRam& operator=(const FixedHostRam&) = delete;

private:
    static std::uint64_t& value() {
        static std::uint64_t bytes = 0;
        return bytes;
    }
    static std::uint64_t read() { return value(); }
    platform::HostRamReader previous_;
};

inline constexpr std::uint64_t GIB = 1ull << 30;

}  // namespace velmora::catalog::testing
