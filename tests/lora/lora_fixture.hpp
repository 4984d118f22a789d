// A LoRA dataset in a fresh folder, and the pictures its tests add.
#pragma once

#include "image/png_builder.hpp"
#include "lora/lora_dataset.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace velmora::lora::testing {

using velmora::testing::read_file;
using velmora::testing::TempDir;

// An RGB PNG of the given size, with a text chunk that must not survive
// being taken in.
inline std::string picture(std::uint32_t w, std::uint32_t h) {
    image::testing::PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.after_idat = {image::testing::chunk("tEXt", image::testing::text_data("Comment", "outside bytes"))};
    return image::testing::png(spec);
}

inline std::set<std::string> files_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

inline std::string id_of(const Json& record) {
    return std::string(record.at("id").as_string());
}

}  // namespace velmora::lora::testing
