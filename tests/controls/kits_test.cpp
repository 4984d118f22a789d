/*
 * Pins down the table of control kits: which preset families have one, which file serves each
 * control type, and where that file is downloaded from. Lookups go from a preset to its kit
 * through kit_for, then to a file through file_for or all_files. The counts and positions are
 * fixed on purpose, so adding a kit or a file means updating them here.
 */
#include "controls/kits.hpp"
#include "test_presets.hpp"

#include <gtest/gtest.h>

namespace velmora::controls {
namespace {

using test::preset;

TEST(Kits, FamiliesWithoutKit) {
    for (const auto& [id, p] : catalog::PRESET_BY_ID()) {
        // These two families are the only ones without a kit; for all other presets kit_for must
        // return one.
        const bool kitless = p->family == "sd2" || p->family == "flux1";
        EXPECT_EQ(kit_for(*p) == nullptr, kitless) << id;
    }
    // Stops the test here on null, since the next lines dereference the result.
    ASSERT_NE(kit_for(preset("flux2-klein-4b")), nullptr);
    EXPECT_EQ(kit_for(preset("flux2-klein-4b"))->method, "reference");
    EXPECT_TRUE(kit_for(preset("flux2-klein-4b"))->files.empty());
}

// A row asks one preset's kit for the file of one control type.
struct FileForRow {
    const char* name;
    const char* preset;
    const char* ctype;
    const char* file;  // nullptr: none
};

class FileFor : public ::testing::TestWithParam<FileForRow> {};

TEST_P(FileFor, Row) {
    const FileForRow& r = GetParam();
    // The kit is dereferenced unchecked, so a row may only name a preset whose family has one.
    const catalog::File* f = kit_for(preset(r.preset))->file_for(r.ctype);
    if (!r.file) {
        // Null does not mean that the type is unsupported: flux2 offers depth but works by
        // reference and needs no file.
        EXPECT_EQ(f, nullptr);
    } else {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->name, r.file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileFor,
    ::testing::Values(FileForRow{"sd15_tile", "sd15", "tile", "control_v11f1e_sd15_tile_fp16.safetensors"},
                      FileForRow{"sd15_color", "sd15", "color", nullptr},
                      FileForRow{"sd15_reference", "sd15", "reference", nullptr},
                      FileForRow{"zimage_normal", "z-image-turbo", "normal",
                                 "Z-Image-Turbo-Fun-Controlnet-Union.safetensors"},
                      FileForRow{"qwen_reference", "qwen21", "reference", nullptr},
                      FileForRow{"moss_reference", "moss-image", "reference", nullptr},
                      FileForRow{"moss_color", "moss-image", "color", "moss_image_color_depth_control.safetensors"},
                      FileForRow{"flux2_depth", "flux2-klein-4b", "depth", nullptr},
                      FileForRow{"flux3_canny", "flux3-klein", "canny", nullptr},
                      FileForRow{"krea2_depth", "krea2-turbo", "depth", "krea2_depth_control_lora.safetensors"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kits, AllFiles) {
    const auto sd15 = kit_for(preset("sd15"))->all_files();
    ASSERT_EQ(sd15.size(), 8u);
    // The order is fixed as well: canny comes first and tile last.
    EXPECT_EQ(sd15.front()->name, "control_v11p_sd15_canny_fp16.safetensors");
    EXPECT_EQ(sd15.back()->name, "control_v11f1e_sd15_tile_fp16.safetensors");
    // For this repository the download address ends in the local file name;
    // RepositoryPathsDifferFromNames covers kits where it does not.
    EXPECT_EQ(sd15[0]->url, catalog::HF() + "/" + std::string(CN11) + "/resolve/main/" + sd15[0]->name);
    EXPECT_EQ(sd15[0]->size, 723000000);
    // Types that share a file add it once: color and depth of moss-image together give one entry.
    for (const char* id : {"sdxl", "z-image-turbo", "qwen21", "moss-image", "krea2-turbo"})
        EXPECT_EQ(kit_for(preset(id))->all_files().size(), 1u) << id;
    EXPECT_TRUE(kit_for(preset("flux3-klein"))->all_files().empty());

    std::vector<const catalog::File*> every;
    for (const auto& [family, kit] : KITS())
        for (const catalog::File* f : kit.all_files()) every.push_back(f);
    // Eight files from sd15 and one from each of the five presets above make 13; the reference
    // kits add none.
    ASSERT_EQ(every.size(), 13u);
    // Index 7 is the eighth and last sd15 file, so the sd15 kit has to stay first in the table.
    EXPECT_EQ(every[7]->name, "control_v11f1e_sd15_tile_fp16.safetensors");
    EXPECT_EQ(every.back()->name, "krea2_depth_control_lora.safetensors");
    EXPECT_EQ(KITS().size(), 8u);
    EXPECT_TRUE(NODE_PACKS().empty());
}

TEST(Kits, RepositoryPathsDifferFromNames) {
    // The repository's file name differs from the installed one, so the address cannot be built
    // from the name.
    const catalog::File* sdxl = kit_for(preset("sdxl"))->file_for("canny");
    EXPECT_TRUE(sdxl->url.ends_with("/resolve/main/diffusion_pytorch_model_promax.safetensors"));
    const catalog::File* qwen = kit_for(preset("qwen21"))->file_for("depth");
    EXPECT_EQ(qwen->url, catalog::HF() +
                             "/Comfy-Org/Qwen-Image-2.1/resolve/main/model_patches/"
                             "qwen_image_2.1_fun_controlnet_union_int8_convrot.safetensors");
}

TEST(Kits, EveryTypeHasALabel) {
    // type_label returns its argument when it has no label for it, so an equal result reveals a
    // type without one.
    for (const auto& [family, kit] : KITS())
        for (const std::string& t : kit.types) EXPECT_NE(type_label(t), t) << family << " " << t;
    EXPECT_EQ(type_label("pose"), "OpenPose");
    EXPECT_EQ(type_label("unknown"), "unknown");
}

}  // namespace
}  // namespace velmora::controls
