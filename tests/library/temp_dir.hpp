// The shared temporary folder, and reading a whole file back.
#pragma once

#include "support/test_env.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace velmora::library::testing {
using velmora::testing::read_file;

using velmora::testing::TempDir;

}  // namespace velmora::library::testing
