/*
 * Runs the scan for leftover `.part` files over real files in a temporary directory and checks
 * which of them become records. The fixture writes files of a chosen length and turns a short JSON
 * text into the folder map that the scan takes. The last test looks at the table of known files by
 * itself, with and without extra entries.
 */
#include "downloads/part_scan.hpp"

#include "catalog/presets.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::downloads {
namespace {

namespace fs = std::filesystem;

class PartScan : public ::testing::Test {
protected:
    fs::path dir(const std::string& name) const { return tmp_.path() / name; }
    // The unnamed stream closes at the end of the statement, so the full length is on disk before
    // a scan reads it.
    void part(const std::string& folder_dir, const std::string& name, std::size_t bytes) const {
        fs::create_directories(dir(folder_dir));
        std::ofstream(dir(folder_dir) / name, std::ios::binary) << std::string(bytes, 'p');
    }
    // Each "@" becomes the temporary path plus "/", so "@loras" ends as "<tmp>/loras". The search
    // restarts from the beginning every time, so the temporary path must not contain "@" itself.
    JsonObject folders(const std::string& json_text) const {
        std::string text = json_text;
        for (std::size_t at; (at = text.find("@")) != std::string::npos;) text.replace(at, 1, tmp_.path().string() + "/");
        return parse(text).as_object();
    }

    testing::TempDir tmp_;
};

TEST_F(PartScan, KnownFileIgnoringCaseWithItsCatalogSize) {
    const catalog::File& lora = catalog::KREA2_STYLE_REF_LORA();
    part("loras", "Krea2_Style_Reference.SafeTensors.PART", 300);
    // The catalog match ignores case, yet the key and name keep the spelling found on disk, minus
    // ".PART".
    const auto out = scan_part_files(folders(R"({"loras": ["@loras"]})"), {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].key, "loras/Krea2_Style_Reference.SafeTensors");
    EXPECT_EQ(out[0].name, "Krea2_Style_Reference.SafeTensors");
    EXPECT_EQ(out[0].size, 300);
    EXPECT_EQ(out[0].expected_size, lora.size);
    EXPECT_TRUE(out[0].can_resume);
    // Holds for a time counted in seconds since 1970.
    EXPECT_GT(out[0].mtime, 1.0e9);
    const JsonObject record = public_record(out[0]);
    std::vector<std::string> keys;
    for (const auto& kv : record) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "folder", "name", "size", "expected_size", "mtime", "can_resume"}));
}

TEST_F(PartScan, ActiveFirstFoundAndLargestFirst) {
    // The same name lies in both loras directories; the first one listed wins with 3 bytes, though
    // the other has 9.
    part("loras_a", "x.safetensors.part", 3);
    part("loras_b", "x.safetensors.part", 9);
    part("checkpoints", "x.safetensors.part", 5);
    // Left out because its key is passed as active.
    part("checkpoints", "busy.safetensors.part", 50);
    part("checkpoints", "side.safetensors.part.meta.json", 70);
    fs::create_directories(dir("checkpoints") / "sub.part");
    // "other" names a directory that does hold part files and "vae" one that does not exist;
    // neither adds a record or an error.
    const auto out = scan_part_files(
        folders(R"({"loras": ["@loras_a", "@loras_b"], "checkpoints": [["@checkpoints"], [".x"]],)"
                R"( "other": ["@checkpoints"], "vae": ["@missing"]})"),
        {"checkpoints/busy.safetensors"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].key, "checkpoints/x.safetensors");
    EXPECT_EQ(out[0].size, 5);
    EXPECT_FALSE(out[0].can_resume);
    EXPECT_EQ(out[0].expected_size, 0);
    EXPECT_EQ(out[1].key, "loras/x.safetensors");
    EXPECT_EQ(out[1].size, 3);
}

TEST_F(PartScan, EmptyOrForeignFolderMapGivesNothing) {
    part("x", "a.part", 1);
    EXPECT_TRUE(scan_part_files(JsonObject{}, {}).empty());
    EXPECT_TRUE(scan_part_files(folders(R"({"custom": ["@x"]})"), {}).empty());
}

TEST_F(PartScan, ExtraFilesAreKnownAndReplaceEarlierOnes) {
    const catalog::File& lora = catalog::KREA2_STYLE_REF_LORA();
    const std::vector<catalog::File> extra{
        catalog::File{.name = "control.safetensors", .folder = "controlnet", .url = "u", .size = 77},
        catalog::File{.name = lora.name, .folder = lora.folder, .url = "other", .size = 5}};
    const KnownFiles known = _known_catalog_files(&extra);
    EXPECT_EQ(known.at({"controlnet", "control.safetensors"}).size, 77);
    EXPECT_EQ(known.at({"loras", lora.name}).url, "other");
    // The call without extras still gives the catalog's own address, so the replacement above
    // stayed in its own table.
    EXPECT_EQ(_known_catalog_files().at({"loras", lora.name}).url, lora.url);
}

}  // namespace
}  // namespace velmora::downloads
