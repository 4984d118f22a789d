/*
 * Feeds small JSON answers to the functions that read folder lists, launch arguments and device
 * memory, including answers with the expected parts missing.
 */
#include "fast/engine_facts.hpp"

#include <gtest/gtest.h>

namespace velmora::fast {
namespace {

TEST(FastEngineFacts, FolderPathsInBothForms) {
    // In the nested form only the first inner list holds directories; the second, with the
    // extensions, is dropped.
    EXPECT_EQ(folder_dirs(parse(R"([["/m/ckpt", "/n/ckpt"], [".safetensors"]])")),
              (std::vector<std::string>{"/m/ckpt", "/n/ckpt"}));
    EXPECT_EQ(folder_dirs(parse(R"(["/m/ckpt", "/n/ckpt"])")), (std::vector<std::string>{"/m/ckpt", "/n/ckpt"}));
    EXPECT_TRUE(folder_dirs(parse("[]")).empty());
    EXPECT_TRUE(folder_dirs(parse(R"({"a": 1})")).empty());
}

TEST(FastEngineFacts, DynamicVramOnWholeArguments) {
    const auto with = [](const char* argv) { return parse(std::string(R"({"system": {"argv": )") + argv + "}}"); };
    EXPECT_FALSE(dynamic_vram(with(R"(["main.py", "--gpu-only"])")));
    EXPECT_FALSE(dynamic_vram(with(R"(["main.py", "--highvram"])")));
    EXPECT_TRUE(dynamic_vram(with(R"(["main.py", "--lowvram"])")));
    // Only an exact match switches it off, so "--gpu-only=1" does not count, and neither does an
    // answer without arguments.
    EXPECT_TRUE(dynamic_vram(with(R"(["main.py", "--gpu-only=1"])")));
    EXPECT_TRUE(dynamic_vram(parse("{}")));
}

TEST(FastEngineFacts, FirstDeviceOnly) {
    // 8 GiB, a value that does not fit into 32 bits.
    EXPECT_EQ(first_vram(parse(R"({"devices": [{"vram_total": 8589934592}, {"vram_total": 1}]})")), 8589934592);
    EXPECT_EQ(first_vram(parse(R"({"devices": [{"name": "cpu"}]})")), std::nullopt);
    EXPECT_EQ(first_vram(parse(R"({"devices": []})")), std::nullopt);
    EXPECT_EQ(first_vram(parse("{}")), std::nullopt);
}

}  // namespace
}  // namespace velmora::fast
