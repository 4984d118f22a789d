// A project store on a fresh temporary folder with the real document store,
// the clock under the test's control, and helpers for stored documents.
#pragma once

#include "support/test_env.hpp"

#include "core/atomic_write.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "projects/projects.hpp"
#include "shared/files.hpp"
#include "shared/shared.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace velmora::projects::testing {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::write_file;

// Gives each test a document store and a project object on one temporary folder, with helpers that
// write projects.json directly and read it back from disk, so tests compare what was saved and not
// what an object holds in memory. Documents made by `paint` have their tiles stored first and then
// named in the layer as [0, key] pairs. Tests move time by assigning `now`, which the clock reads
// through a callback.
inline Json j(std::string_view text) {
    return parse(text);
}
inline JsonObject obj(std::string_view text) {
    return parse(text).as_object();
}
class ProjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        now = std::floor(Clock::now());
        // The callback holds `this`, so TearDown must reset the clock before the fixture is
        // destroyed.
        Clock::set_for_test([this] { return now.load(); }, {});
        store = std::make_unique<shared::Shared>(tmp.path() / "shared");
        // Built on a reference to the store, so the store comes first here and `projects` is
        // dropped first in TearDown.
        projects = std::make_unique<Projects>(tmp.path() / "shared", *store);
    }
    void TearDown() override {
        projects.reset();
        Clock::reset();
    }

    fs::path root() const { return store->root; }
    // Writes projects.json as given.
    void stored(std::string_view json) { atomic_write_json(projects->file, j(json)); }
    JsonArray stored_list() { return j(read_file(projects->file)).as_array(); }
    JsonArray stored_trash() { return j(read_file(projects->trash_file)).as_array(); }
    // A document whose one layer names tiles `names` of its own, every tile
    // stored; extra as given.
    void paint(std::string_view doc, std::initializer_list<std::string_view> names,
               std::string_view extra = "null") {
        JsonArray pairs;
        for (const auto n : names) {
            const std::string key = std::string(doc) + ":" + std::string(n);
            // The bytes contain the key, so a test can tell which tile a file was copied from.
            store->put_tile(key, "bytes of " + key);
            pairs.push_back(JsonArray{0, JsonString(key)});
        }
        JsonObject layer;
        layer["id"] = 1;
        layer["tiles"] = std::move(pairs);
        JsonObject meta;
        meta["frame"] = obj(R"({"w": 640, "h": 480})");
        meta["layers"] = JsonArray{layer};
        store->put_doc(doc, meta, j(extra), "test");
    }
    bool has_doc(std::string_view doc) { return store->doc(doc).has_value(); }
    fs::path thumb(std::string_view name) { return projects->thumbs / std::string(name); }

    velmora::testing::TempDir tmp;
    // Atomic because threads started by a test may read the clock through the callback.
    std::atomic<double> now{0};
    std::unique_ptr<shared::Shared> store;
    std::unique_ptr<Projects> projects;
};

}  // namespace velmora::projects::testing
