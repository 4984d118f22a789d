/*
 * Checks the JSON record that describes a preset's control kit: its types, files, nodes and
 * preprocessors, each with its installed state. One test walks through all presets with nothing
 * installed, and the others look closely at single presets with chosen files and nodes. The inputs
 * are an installed-file map, the node classes that the engine offers and, in the last test, a
 * folder of preprocessor weights. No engine is needed, since the tests pass these in directly.
 */
#include "controls/kit_public.hpp"
#include "controls/preprocessors.hpp"
#include "support/test_env.hpp"
#include "test_presets.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::controls {
namespace {

using test::preset;

// The folders are listed but empty, so no model file can count as installed.
const catalog::InstalledMap OFFLINE = {{"text_encoders", {}}, {"vae", {}}, {"main", {}}};

// Collects the classes that the kits need and those that the preprocessor options name. With this
// set no node is missing, and a test can erase one class to see the effect of just that.
catalog::NodeTypes every_node() {
    catalog::NodeTypes all;
    for (const auto& [family, kit] : KITS())
        for (const std::string& n : kit.nodes) all.insert(n);
    for (const auto& [type, list] : PREPROCESSOR_OPTIONS())
        for (const auto& o : list) all.insert(o.cls);
    return all;
}

TEST(KitPublic, OfflineEveryPreset) {
    for (const auto& [id, p] : catalog::PRESET_BY_ID()) {
        const Json rec = kit_public(*p, OFFLINE, {}, std::nullopt);
        const Kit* kit = kit_for(*p);
        // A preset without a kit gives JSON null, so the loop has to move on before the record is
        // read as an object.
        if (!kit) {
            EXPECT_TRUE(rec.is_null()) << id;
            continue;
        }
        const JsonObject& r = rec.as_object();
        std::vector<std::string> keys;
        for (const auto& e : r) keys.emplace_back(e.key());
        // Comparing lists rather than sets also fixes the order of the members.
        EXPECT_EQ(keys, (std::vector<std::string>{"method", "types", "files", "missing_nodes", "node_pack", "strength",
                                                  "note", "preprocessors", "preprocessor_options"}))
            << id;
        EXPECT_EQ(r.at("missing_nodes").as_array().size(), kit->nodes.size()) << id;
        // With nothing on disk, a type is ready exactly when it needs no file, hence the test that
        // the two flags are equal.
        for (const Json& t : r.at("types").as_array())
            EXPECT_EQ(t.at("installed").as_bool(), t.at("file").is_null()) << id;
        for (const Json& f : r.at("files").as_array()) EXPECT_FALSE(f.at("installed").as_bool()) << id;
        for (const auto& e : r.at("preprocessors").as_object()) EXPECT_FALSE(e.value().as_bool()) << id;
        for (const auto& e : r.at("preprocessor_options").as_object()) EXPECT_TRUE(e.value().as_array().empty()) << id;
        EXPECT_TRUE(r.at("node_pack").is_null());
    }
}

TEST(KitPublic, Flux2AndMoss) {
    const JsonObject flux = kit_public(preset("flux2-klein-4b"), OFFLINE, {}).as_object();
    EXPECT_TRUE(flux.at("files").as_array().empty());
    // The type counts as installed even offline because it has no file to wait for; whether its
    // preprocessor can run is reported separately, as false.
    EXPECT_EQ(dumps(flux.at("types").as_array()[0]),
              R"({"id": "depth", "label": "Depth", "file": null, "model_label": "ControlNet", "installed": true})");
    EXPECT_EQ(dumps(flux.at("preprocessors")),
              R"({"depth": false, "canny": false, "lineart": false, "pose": false})");

    const catalog::InstalledMap inst = {{"loras", {"moss_image_color_depth_control.safetensors"}}};
    const JsonObject moss = kit_public(preset("moss-image"), inst, every_node()).as_object();
    const JsonArray& types = moss.at("types").as_array();
    // Two types share one file, which the files list below names only once.
    EXPECT_EQ(types[0].at("file"), types[1].at("file"));
    EXPECT_TRUE(types[1].at("installed").as_bool());
    EXPECT_TRUE(types[2].at("file").is_null());
    EXPECT_EQ(moss.at("files").as_array().size(), 1u);
    EXPECT_TRUE(moss.at("missing_nodes").as_array().empty());
    EXPECT_EQ(types[0].at("model_label"), "MOSS Color/Depth Control");
}

TEST(KitPublic, Sd15OnlineWithSubfolderAndPartialWeights) {
    velmora::testing::TempDir dir;
    const auto ckpts = dir.path() / "ckpts";
    std::filesystem::create_directories(ckpts / "lllyasviel/Annotators");
    // The LineArt option needs both weights, so one of them alone must leave it not installed.
    std::ofstream(ckpts / "lllyasviel/Annotators/sk_model.pth") << "x";  // sk_model2.pth missing
    // Differs from the kit's name in case and has a subfolder. It still matches, and the record
    // shows the kit's own spelling.
    const catalog::InstalledMap inst = {{"controlnet", {"Sub\\CONTROL_V11P_SD15_CANNY_FP16.SAFETENSORS"}}};
    catalog::NodeTypes nodes = every_node();
    nodes.erase("Zoe-DepthMapPreprocessor");
    const JsonObject r = kit_public(preset("sd15"), inst, nodes, ckpts).as_object();
    const JsonArray& types = r.at("types").as_array();
    ASSERT_EQ(types.size(), 8u);
    EXPECT_EQ(dumps(types[0]), R"({"id": "canny", "label": "Canny", "file": "control_v11p_sd15_canny_fp16.safetensors", )"
                               R"("model_label": "ControlNet v1.1 Canny", "installed": true})");
    EXPECT_EQ(types[2].at("model_label"), "ControlNet v1.1 OpenPose");
    EXPECT_FALSE(types[1].at("installed").as_bool());
    EXPECT_TRUE(r.at("files").as_array()[0].at("installed").as_bool());
    // Seven entries for eight types, as tile has no preprocessor.
    EXPECT_EQ(r.at("preprocessors").as_object().size(), 7u);
    EXPECT_FALSE(r.at("preprocessor_options").as_object().contains("tile"));
    const JsonArray& depth = r.at("preprocessor_options").at("depth").as_array();
    ASSERT_EQ(depth.size(), 3u);  // Zoe is not offered by the engine
    const JsonArray& lineart = r.at("preprocessor_options").at("lineart").as_array();
    EXPECT_EQ(dumps(lineart[0]), R"({"id": "LineArtPreprocessor", "label": "LineArt", "installed": false, "size": 90000000})");
    // This class has no weights to fetch, so the node alone makes it installed, with size 0.
    EXPECT_EQ(dumps(lineart[2]),
              R"({"id": "LineartStandardPreprocessor", "label": "LineArt Standard", "installed": true, "size": 0})");
}

}  // namespace
}  // namespace velmora::controls
