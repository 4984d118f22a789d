/*
 * Checks where the program looks for its data, engine and model folders and which source wins: a
 * variable comes before the portable marker, and without either the paths fall under LOCALAPPDATA.
 * The fixture removes the data variable its base class sets, because that would hide the other
 * rules. The marker is a real file beside the test executable, so tests that create it rely on the
 * base class to clear it and must not run at the same time in one folder. The last tests turn to
 * the settings record, its model folder and the view of it that leaves tokens out.
 */
#include "config/settings.hpp"

#include "config/config_fixture.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

class Folders : public ConfigTest {
protected:
    void SetUp() override {
        // Must run first: the base sets VELMORA_DATA_DIR and unsets LOCALAPPDATA, and would
        // otherwise undo the two lines below.
        ConfigTest::SetUp();
        env.unset("VELMORA_DATA_DIR");
        env.set("LOCALAPPDATA", local.string());
    }
    void make_portable() const { std::ofstream(APP_DIR() / "portable.flag") << ""; }
    fs::path local = tmp.path() / "local";
};

TEST_F(Folders, AppDirIsThisExecutablesFolder) {
    // Holds only while the test program is called test_config. It ties APP_DIR to the executable's
    // folder and not to the working directory.
    EXPECT_TRUE(fs::exists(APP_DIR() / "test_config"));
    const Settings s;
    EXPECT_EQ(s.app_dir(), APP_DIR());
    EXPECT_EQ(s.web_dist(), APP_DIR() / "web" / "dist");
    EXPECT_EQ(s.comfy_nodes_dir(), APP_DIR() / "comfy_nodes");
    EXPECT_EQ(s.bundled_nodes_dir(), APP_DIR() / "bundled_nodes");
}

TEST_F(Folders, InstalledCopyKeepsDataUnderLocalAppData) {
    EXPECT_FALSE(is_portable());
    EXPECT_EQ(get_data_dir(), local / "VelmoraStudio" / "data");
    EXPECT_EQ(get_comfy_dir(), local / "VelmoraStudio" / "comfy");
    EXPECT_EQ(_settings_file(Settings{}), local / "VelmoraStudio" / "data" / "settings.json");
    EXPECT_FALSE(fs::exists(local));  // resolving creates nothing
}

TEST_F(Folders, PortableCopyKeepsDataBesideTheExecutable) {
    make_portable();
    EXPECT_TRUE(is_portable());
    EXPECT_EQ(get_data_dir(), APP_DIR() / "data");
    EXPECT_EQ(get_comfy_dir(), APP_DIR() / "comfy");
}

TEST_F(Folders, PortableMarkerThatIsAFolderDoesNotCount) {
    // Only a file counts as the marker, so the data folder stays under LOCALAPPDATA.
    fs::create_directory(APP_DIR() / "portable.flag");
    EXPECT_FALSE(is_portable());
    EXPECT_EQ(get_data_dir(), local / "VelmoraStudio" / "data");
}

TEST_F(Folders, VariablesWinAndAreTrimmed) {
    // The marker is there too, so the variables have to beat it, and the engine's variable also
    // has to beat the folder passed as an argument.
    make_portable();
    env.set("VELMORA_DATA_DIR", "  /srv/data ");
    env.set("VELMORA_COMFY_DIR", " /srv/comfy");
    EXPECT_EQ(get_data_dir(), fs::path("/srv/data"));
    EXPECT_EQ(get_comfy_dir("/chosen"), fs::path("/srv/comfy"));
}

struct ComfyCase {
    std::string_view name;
    std::string install_dir;
    std::string expected;  // relative to LOCALAPPDATA when not absolute
};

class ComfyDir : public Folders, public ::testing::WithParamInterface<ComfyCase> {};

TEST_P(ComfyDir, FollowsTheChosenFolder) {
    const fs::path expected(GetParam().expected);
    // A relative expectation is joined to the local folder, which is not known when the table is
    // built: VelmoraStudio/comfy becomes local / "VelmoraStudio/comfy".
    EXPECT_EQ(get_comfy_dir(GetParam().install_dir), expected.is_absolute() ? expected : local / expected);
}

INSTANTIATE_TEST_SUITE_P(Config, ComfyDir,
                         ::testing::Values(ComfyCase{"chosen_trimmed", "  /opt/engine ", "/opt/engine"},
                                           ComfyCase{"blanks_are_empty", "   ", "VelmoraStudio/comfy"},
                                           ComfyCase{"empty_is_default", "", "VelmoraStudio/comfy"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Folders, ModelsDirPrefersTheDataFoldersCopy) {
    const fs::path data_dir = tmp.path() / "d";
    // The data folder has no models3d yet, so the answer falls back to the one beside the
    // executable.
    EXPECT_EQ(get_models_dir(&data_dir), APP_DIR() / "models3d");
    fs::create_directories(data_dir / "models3d");
    EXPECT_EQ(get_models_dir(&data_dir), data_dir / "models3d");
    // Wins even though the data folder's copy now exists.
    env.set("VELMORA_MODELS_DIR", "/srv/models");
    EXPECT_EQ(get_models_dir(&data_dir), fs::path("/srv/models"));
}

TEST_F(Folders, ModelsDirOfARecordLooksInItsDataFolder) {
    const Settings s;
    EXPECT_EQ(s.models_dir(), APP_DIR() / "models3d");
    // The same record gives a new answer once the folder exists, so the path is looked up on each
    // call and not stored.
    fs::create_directories(s.data_dir() / "models3d");
    EXPECT_EQ(s.models_dir(), s.data_dir() / "models3d");
}

TEST_F(Folders, PublicViewHasItsFourteenMembersAndNoToken) {
    Settings s;
    s.hf_token = "hf_hidden_value";
    const JsonObject view = s.public_();
    std::vector<std::string> keys;
    for (const auto& m : view) keys.emplace_back(m.key());
    // Order is compared as well as names, so adding or moving a member means changing this list.
    EXPECT_EQ(keys, (std::vector<std::string>{"comfy_url", "comfy_managed", "comfy_install_dir",
                                              "comfy_extra_args", "gpu_profile", "lang", "update_channel",
                                              "use_comfy_workflows", "workflow_dirs", "has_hf_token",
                                              "has_civitai_token", "has_openrouter_token",
                                              "sd15_negative_embeddings", "sd15_positive_embeddings"}));
    EXPECT_EQ(view.at("has_hf_token"), Json(true));
    EXPECT_EQ(view.at("has_civitai_token"), Json(false));
    // The record's own value is empty; the view shows the folder it resolves to.
    EXPECT_EQ(view.at("comfy_install_dir"), Json((local / "VelmoraStudio" / "comfy").string()));
    // Searches the whole serialized text, so the token cannot slip through inside another member.
    EXPECT_EQ(boost::json::serialize(view).find("hf_hidden_value"), std::string::npos);
}

}  // namespace
}  // namespace velmora::config
