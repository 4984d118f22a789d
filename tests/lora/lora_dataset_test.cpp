#include "lora/lora_dataset.hpp"

#include "core/log.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::lora {
namespace {

namespace fs = std::filesystem;

using velmora::testing::read_file;

struct LoadCase {
    std::string_view name;
    std::optional<std::string> file;  // dataset.json; nullopt: none
    std::string loaded;               // the record, compact
};
class DatasetLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(DatasetLoad, KeepsAGoodRecordAndLeavesADamagedFileAlone) {
    set_stderr_logging(false);
    velmora::testing::TempDir dir;
    const fs::path file = dir.path() / "lora_dataset" / "dataset.json";
    if (GetParam().file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << *GetParam().file;
    }
    const LoraDataset store(dir.path(), [](Json) {});
    set_stderr_logging(true);
    EXPECT_TRUE(fs::is_directory(dir.path() / "lora_dataset"));
    EXPECT_EQ(dumps_compact(store.data()), GetParam().loaded);
    if (GetParam().file) {
        EXPECT_EQ(read_file(file), *GetParam().file);
    } else {
        EXPECT_FALSE(fs::exists(file));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lora, DatasetLoad,
    ::testing::Values(LoadCase{"no_file", std::nullopt, "{}"},
                      LoadCase{"record_kept_as_it_is",
                               R"({"trigger": "тег", "images": [{"id": "a", "w": 1.5}], "x": null})",
                               R"({"trigger":"тег","images":[{"id":"a","w":1.5}],"x":null})"},
                      LoadCase{"not_json", "{\"trigger\": ", "{}"}, LoadCase{"not_an_object", "[1, 2]", "{}"},
                      LoadCase{"empty", "", "{}"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::lora
