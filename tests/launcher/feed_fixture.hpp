// A data folder in the temporary folder and a wall clock moved by hand, for
// the activity feed's tests.
#pragma once

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmora::launcher::test {

class FeedTest : public ::testing::Test {
protected:
    // The random part of the name keeps tests that run at the same time out of each other's
    // folders.
    FeedTest() : dir_(std::filesystem::temp_directory_path() / ("velmora-feed-" + random_hex(12))) {
        std::filesystem::create_directories(dir_);
        Clock::set_for_test([this] { return wall_.load(); }, {});
    }
    ~FeedTest() override {
        // The test clock calls back into this object, so it must be taken out before wall_ is
        // gone.
        Clock::reset();
        std::error_code ec;
        // With an error code a failed removal is ignored; an exception thrown from a destructor
        // would end the program.
        std::filesystem::remove_all(dir_, ec);
    }

    void advance(double seconds) { wall_ = wall_.load() + seconds; }

    std::string read(const std::string& name) const {
        // A missing file reads as empty text, so use exists() to tell the two apart.
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& name, std::string_view text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    std::filesystem::path dir_;
    std::atomic<double> wall_{1700000000.0};
};

}  // namespace velmora::launcher::test
