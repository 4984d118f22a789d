// The shared temporary folder, and reading a whole file back.
#pragma once

#include "support/test_env.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace velmora::library::testing {

using velmora::testing::TempDir;

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora::library::testing
