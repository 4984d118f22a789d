// The PNG files the load sends: smooth pictures with a little noise, as
// generated pictures are, in the sizes a user works with.
#pragma once

#include <string>
#include <vector>

namespace velmora::bench {

struct Pictures {
    std::vector<std::string> uploads;  // 768 to 2048 pixels a side
    std::vector<std::string> tiles;    // 256 × 256 canvas tiles
    std::string canvas;                // 512 × 512 generation input
};

Pictures make_pictures();

}  // namespace velmora::bench
