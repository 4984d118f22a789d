// The 32-bit Mersenne Twister seeded through its published array
// initialisation (init_by_array), as Python's random module seeds it from an
// integer. std::mt19937 through std::seed_seq draws other numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora::krea::detail {

class Mt19937 {
public:
    // `key`: at least one word, least significant first.
    explicit Mt19937(std::span<const std::uint32_t> key);
    std::uint32_t next();

private:
    static constexpr int N = 624;
    std::array<std::uint32_t, N> mt_{};
    int index_ = N;
};

}  // namespace velmora::krea::detail
