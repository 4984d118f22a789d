/*
 * Compares the host memory reading with the MemTotal line of /proc/meminfo, then swaps in a fixed
 * reader and puts the earlier one back.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace velmora::platform {
namespace {

std::uint64_t meminfo_total_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kb = 0;
    // The MemTotal line must come before any line without a unit, which would put the three-field
    // reads out of step.
    while (in >> key >> kb >> unit)
        if (key == "MemTotal:") return kb * 1024;
    return 0;
}

TEST(HostRam, AgreesWithProcMeminfo) {
    const std::uint64_t expected = meminfo_total_bytes();
    ASSERT_GT(expected, 0u);
    const std::uint64_t got = host_ram_bytes();
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), expected * 0.01);
}

std::uint64_t fixed_reading() {
    return 12345;
}

TEST(HostRam, ReaderCanBeReplaced) {
    const HostRamReader before = set_host_ram_reader(&fixed_reading);
    EXPECT_EQ(host_ram_bytes(), 12345u);
    // Setting a reader returns the one it replaces, so this checks the swap and undoes it.
    EXPECT_EQ(set_host_ram_reader(before), &fixed_reading);
    EXPECT_NE(host_ram_bytes(), 12345u);
}

}  // namespace
}  // namespace velmora::platform
