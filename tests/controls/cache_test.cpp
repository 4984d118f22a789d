/*
 * Recomputes preview cache keys by hand and compares them with the ones returned, then follows
 * pictures through the cache folder. The key tests hash short made-up bytes. The folder tests save
 * and read in a fresh temporary directory and set the modification times themselves, because age
 * decides what gets pruned.
 */
#include "controls/cache.hpp"
#include "core/file_digest.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::controls {
namespace {

namespace fs = std::filesystem;

TEST(CacheKey, CannyExample) {
    const std::string png = "composed picture bytes";
    const JsonObject inputs{{"low_threshold", 0.15}, {"high_threshold", 0.35}};
    const auto [img, key] = _cn_pre_cache_key(png, "Canny", inputs);
    EXPECT_EQ(img, sha256_hex(png).substr(0, 16));
    // The second hash covers the shortened picture digest, not the bytes. Inputs are written
    // sorted by name, so high_threshold comes first although it was given last.
    EXPECT_EQ(key, sha256_hex(img + R"(|Canny|{"high_threshold": 0.35, "low_threshold": 0.15})").substr(0, 24));
}

TEST(CacheKey, NumberTypeAndMemberOrder) {
    const auto key = [](const JsonObject& in, std::string_view cls = "X") { return _cn_pre_cache_key("p", cls, in); };
    // 6 and 6.0 are written differently, so they give different keys.
    EXPECT_NE(key({{"a", 6}}).second, key({{"a", 6.0}}).second);
    EXPECT_EQ(key({{"a", 1}, {"b", 2}}).second, key({{"b", 2}, {"a", 1}}).second);
    EXPECT_NE(key({{"a", 1}}).second, key({{"a", 1}}, "Y").second);
    EXPECT_EQ(key({{"a", 1}}).first, key({{"a", 1}}, "Y").first);
}

TEST(Cache, MissLeavesNoFolder) {
    velmora::testing::TempDir dir;
    EXPECT_FALSE(_read_cached_preview(dir.path(), "abc").has_value());
    // A failed read must not create the folder.
    EXPECT_FALSE(fs::exists(dir.path() / "cn_pre_cache"));
    EXPECT_EQ(_cn_pre_cache_path(dir.path(), "abc"), dir.path() / "cn_pre_cache" / "abc.png");
}

TEST(Cache, PrunesOldestKeepsReadAndOtherFiles) {
    velmora::testing::TempDir dir;
    const fs::path folder = dir.path() / "cn_pre_cache";
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 64; ++i) {
        _cn_pre_cache_save(dir.path(), "k" + std::to_string(i), "png" + std::to_string(i));
        fs::last_write_time(folder / ("k" + std::to_string(i) + ".png"), base + std::chrono::seconds(i));
    }
    std::ofstream(folder / "notes.txt") << "keep";
    // Older than each picture, so pruning by age alone would take it first.
    fs::last_write_time(folder / "notes.txt", base - std::chrono::hours(1));
    EXPECT_EQ(_read_cached_preview(dir.path(), "k0"), "png0");  // refreshed: now the newest
    // The 65th picture exceeds the limit of 64, and k1 is now the oldest.
    _cn_pre_cache_save(dir.path(), "k64", "png64");
    EXPECT_TRUE(fs::exists(folder / "k0.png"));
    EXPECT_FALSE(fs::exists(folder / "k1.png"));
    EXPECT_TRUE(fs::exists(folder / "k2.png"));
    EXPECT_TRUE(fs::exists(folder / "k64.png"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    std::size_t pngs = 0;
    for (const auto& e : fs::directory_iterator(folder)) pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, 64u);
}

}  // namespace
}  // namespace velmora::controls
