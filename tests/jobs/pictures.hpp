// Small PNG pictures the jobs tests hand to the engine and the library.
#pragma once

#include "image/png_builder.hpp"

#include <cstdint>
#include <string>

namespace velmora::jobs::test {

inline std::string rgb(std::uint32_t w, std::uint32_t h) {
    image::testing::PngSpec s;
    s.width = w;
    s.height = h;
    return image::testing::png(s);
}

inline std::string grey(std::uint32_t w, std::uint32_t h, unsigned char v) {
    image::testing::PngSpec s;
    s.width = w;
    s.height = h;
    s.color_type = 0;
    s.pixel = [v](std::uint32_t, std::uint32_t) { return std::string(1, char(v)); };
    return image::testing::png(s);
}

}  // namespace velmora::jobs::test
