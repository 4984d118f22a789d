// A store on a fresh temporary folder, with the clock under the test's
// control and helpers to write files and set their modification times.
#pragma once

#include "support/test_env.hpp"

#include "core/clock.hpp"
#include "core/json.hpp"
#include "shared/files.hpp"
#include "shared/shared.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velmora::shared::testing {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::write_file;

using velmora::testing::TempDir;

inline Json j(std::string_view text) {
    return parse(text);
}
inline JsonObject obj(std::string_view text) {
    return parse(text).as_object();
}

// A meta whose one layer names the given tile keys.
inline JsonObject meta_with(std::initializer_list<std::string_view> keys) {
    JsonArray pairs;
    // Each entry is a pair of 0 and the key, so the key canvas:a gives [[0,"canvas:a"]]; an empty
    // list gives an empty tiles array.
    for (const auto k : keys) pairs.push_back(JsonArray{0, JsonString(k)});
    JsonObject layer;
    layer["name"] = "L";
    layer["tiles"] = std::move(pairs);
    JsonObject meta;
    meta["layers"] = JsonArray{layer};
    return meta;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Whole seconds keep file times exactly comparable with now, since a fraction could be
        // rounded when stored as a modification time.
        now = std::floor(Clock::now());
        // The callback reads now through this, so TearDown has to reset the clock before the
        // fixture is destroyed. It is set first so that the store's constructor already runs on
        // test time.
        Clock::set_for_test([this] { return now.load(); }, {});
        store = std::make_unique<Shared>(tmp.path() / "shared");
    }
    void TearDown() override { Clock::reset(); }

    const fs::path& root() const { return store->root; }
    // A negative seconds_old puts the time in the future. A failed ASSERT leaves only this helper,
    // not the calling test.
    void age(const fs::path& p, double seconds_old) { ASSERT_TRUE(set_mtime(p, now - seconds_old)) << p; }
    double mtime(const fs::path& p) { return file_status(p)->mtime(); }
    // Stores a tile and makes it `seconds_old`.
    fs::path old_tile(std::string_view key, double seconds_old, std::string_view bytes = "data") {
        store->put_tile(key, bytes);
        const fs::path p = store->_tile_path(key);
        age(p, seconds_old);
        return p;
    }
    std::vector<std::string> backup_names(std::string_view doc) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store->backups / std::string(doc)))
            names.push_back(e.path().stem().string());
        // Directory order is unspecified, so sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before store so that the folder outlives it: members are destroyed in reverse
    // order.
    TempDir tmp;
    std::atomic<double> now{0};
    std::unique_ptr<Shared> store;
};

}  // namespace velmora::shared::testing
