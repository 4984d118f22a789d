/*
 * Checks which text encoder is picked from the installed names and what the readiness record says
 * offline, online and with the model missing. The choice is a table run directly against _pick_te,
 * without an engine. The record tests run _local_vl on the server's loop with the fixture's deps()
 * and compare the JSON text as a whole, so the order of keys counts too. The fixture starts
 * offline, so go_online() has to come before any full record can be expected.
 */
#include "prompt/fixture.hpp"

namespace velmora::prompt::test {
namespace {

struct PickCase {
    std::string_view name;
    std::vector<std::string> installed;
    // Empty when none of the installed files will do.
    std::optional<std::string> te;
};

class PickTe : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickTe, ChoosesTheEncoder) {
    const auto& c = GetParam();
    EXPECT_EQ(_pick_te(catalog::NameSet(c.installed.begin(), c.installed.end())), c.te);
}

// An fp8_scaled build goes before int8, and int8 before bf16. The model's name must be in the part
// after the last slash of either kind, in any letter case. The result is the installed name
// unchanged, with its folder and letters.
INSTANTIATE_TEST_SUITE_P(
    Names, PickTe,
    ::testing::Values(
        PickCase{"int8_before_bf16",
                 {"qwen3vl_4b_bf16.safetensors", "qwen3vl_4b_int8_convrot.safetensors"},
                 "qwen3vl_4b_int8_convrot.safetensors"},
        PickCase{"fp8_first",
                 {"qwen3vl_4b_bf16.safetensors", "qwen3vl_4b_int8_convrot.safetensors",
                  "qwen3vl_4b_fp8_scaled.safetensors"},
                 "qwen3vl_4b_fp8_scaled.safetensors"},
        PickCase{"subfolder_slash", {"krea/qwen3vl_4b_bf16.safetensors"}, "krea/qwen3vl_4b_bf16.safetensors"},
        PickCase{"subfolder_backslash",
                 {"krea\\Qwen3VL_4B_bf16.safetensors"},
                 "krea\\Qwen3VL_4B_bf16.safetensors"},
        PickCase{"case_of_base_name", {"QWEN3VL_4B-Q4_K_M.GGUF"}, "QWEN3VL_4B-Q4_K_M.GGUF"},
        PickCase{"folder_name_only",
                 {"qwen3vl_4b\\other.safetensors", "qwen3vl_4b/t5xxl.safetensors"},
                 std::nullopt},
        // The preference tests are case-sensitive: "FP8_SCALED" is no fp8 build.
        PickCase{"preference_case_sensitive",
                 {"qwen3vl_4b_FP8_SCALED.safetensors", "qwen3vl_4b_int8.gguf"},
                 "qwen3vl_4b_int8.gguf"},
        PickCase{
            "other_encoders_skipped", {"clip_l.safetensors", "t5xxl_fp8_scaled.safetensors"}, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

class Readiness : public PromptTest {};

TEST_F(Readiness, OfflineHasTwoKeys) {
    const JsonObject rec = on_loop(_local_vl(deps()));
    EXPECT_EQ(dumps(rec), R"({"online": false, "ready": false})");
}

TEST_F(Readiness, OnlineRecordListsOnlyLocalModelDownloads) {
    // The filter goes by group, not by file: the krea2 entry has the same name as the first and is
    // still left out. A finished download stays in the list.
    downloads = parse(R"([{"name": "qwen3vl_4b_fp8_scaled.safetensors", "group": "lora-vl"},
                          {"name": "qwen3vl_4b_fp8_scaled.safetensors", "group": "krea2"},
                          {"name": "x", "group": "lora-vl", "done": true}])")
                    .as_array();
    go_online();
    const JsonObject rec = on_loop(_local_vl(deps()));
    EXPECT_EQ(
        dumps(rec),
        R"({"online": true, "ready": true, "te": "qwen3vl_4b_fp8_scaled.safetensors", "nodes_ok": true, )"
        R"("file": {"name": "qwen3vl_4b_fp8_scaled.safetensors", "size": 5240000000}, "downloads": )"
        R"([{"name": "qwen3vl_4b_fp8_scaled.safetensors", "group": "lora-vl"}, )"
        R"({"name": "x", "group": "lora-vl", "done": true}]})");
}

class NotInstalled : public PromptTest {
protected:
    // The script function is static because it runs before the base class is built.
    NotInstalled() : PromptTest(without_text_generate()) {}
    static standin::Script without_text_generate() {
        standin::Script s = text_script(JsonArray{});
        // Erased after text_script has filled the catalogue, so the node stays gone.
        s.catalogue.erase("TextGenerate");
        return s;
    }
};

TEST_F(NotInstalled, NamesTheDownloadCandidate) {
    go_online();
    const JsonObject rec = on_loop(_local_vl(deps()));
    // With no encoder, "te" is null, yet "file" still names the build to download.
    EXPECT_EQ(dumps(rec), R"({"online": true, "ready": false, "te": null, "nodes_ok": false, )"
                          R"("file": {"name": "qwen3vl_4b_fp8_scaled.safetensors", "size": 5240000000}, )"
                          R"("downloads": []})");
}

}  // namespace
}  // namespace velmora::prompt::test
