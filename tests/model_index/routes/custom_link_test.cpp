/*
 * Posts JSON bodies to the custom-link route and checks what each one leads to: a queued download
 * or a refusal with its text. One table drives a shared test body, which reads the outcome from
 * the HTTP answer and from queued_, inherited from the manager fixture. Further tests cover the
 * family stored for a file that is still to come and the name pattern that picks out checkpoints.
 */
#include "model_index/routes/manager_fixture.hpp"

#include "model_index/model_names.hpp"

namespace velmora::model_index::test {
namespace {

struct LinkCase {
    std::string_view name, body;
    int status;
    std::string_view detail_or_name, folder;  // the refusal, or the queued name and folder
};

class CustomLink : public ManagerRoutes, public ::testing::WithParamInterface<LinkCase> {
protected:
    CustomLink() { register_routes(); }
};

TEST_P(CustomLink, QueuesOrRefuses) {
    const auto& p = GetParam();
    const auto a = call("POST", "/api/models/custom", std::string(p.body));
    ASSERT_EQ(a.status, p.status) << dumps(a.body);
    if (p.status != 200) {
        EXPECT_EQ(a.body.at("detail"), Json(std::string(p.detail_or_name)));
        // A refusal must come before queueing, so a refused link leaves no entry behind.
        EXPECT_TRUE(queued_.empty());
        return;
    }
    // Fatal on purpose: the lines below index queued_[0].
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_EQ(queued_[0][0], p.detail_or_name);
    EXPECT_EQ(queued_[0][1], p.folder);
    EXPECT_EQ(queued_[0][3], "custom");
    EXPECT_EQ(a.body.at("downloads").as_array().size(), 1u);
}

// An absent or empty kind lets the file name choose the folder: juggernautXL goes to checkpoints,
// plain model to diffusion_models. A given name is trimmed and gets .safetensors if it has no
// extension, so " my model " is queued as "my model.safetensors"; a name cut from the link keeps
// its percent escapes. The https demand follows the final name in either case of letters: m.PTH is
// refused over http even though the link ends in /dl, while m.safetensors passes.
INSTANTIATE_TEST_SUITE_P(
    Table, CustomLink,
    ::testing::Values(
        LinkCase{"AutoDiffusion", R"({"url": "https://x.org/f/model.safetensors"})", 200, "model.safetensors",
                 "diffusion_models"},
        LinkCase{"AutoCheckpoint", R"({"url": "https://x.org/juggernautXL.safetensors", "kind": ""})", 200,
                 "juggernautXL.safetensors", "checkpoints"},
        LinkCase{"AutoPreprocessor", R"({"url": "https://x.org/dw-ll_ucoco_384.onnx"})", 200,
                 "yzd-v/DWPose/dw-ll_ucoco_384.onnx", "preprocessors"},
        LinkCase{"PatchesKind", R"({"url": "https://x.org/p.safetensors", "kind": "model_patches"})", 200,
                 "p.safetensors", "model_patches"},
        LinkCase{"NamedNoExtension", R"({"url": "https://x.org/dl?id=4", "name": " my model "})", 200,
                 "my model.safetensors", "diffusion_models"},
        LinkCase{"PercentKept", R"({"url": "https://x.org/a%20b.gguf", "kind": "loras"})", 200, "a%20b.gguf",
                 "loras"},
        LinkCase{"HttpSafetensors", R"({"url": "http://x.org/m.safetensors"})", 200, "m.safetensors",
                 "diffusion_models"},
        LinkCase{"UnknownKind", R"({"url": "https://x.org/m.safetensors", "kind": "clip"})", 400,
                 "Unknown model kind", ""},
        LinkCase{"NoUrlNoName", "{}", 422, "Не видно имени файла в ссылке: укажите его", ""},
        LinkCase{"SlashName", R"({"url": "https://x.org/m.safetensors", "name": "a/b"})", 422, "Плохое имя файла", ""},
        LinkCase{"Ftp", R"({"url": "ftp://x.org/m.safetensors"})", 422, "Нужна ссылка http(s)", ""},
        LinkCase{"CapitalScheme", R"({"url": "HTTPS://x.org/m.safetensors"})", 422, "Нужна ссылка http(s)", ""},
        LinkCase{"PickleOverHttp", R"({"url": "http://x.org/m.ckpt"})", 422,
                 "Нужна ссылка https для файлов этого формата", ""},
        LinkCase{"PickleNamedOverHttp", R"({"url": "http://x.org/dl", "name": "m.PTH"})", 422,
                 "Нужна ссылка https для файлов этого формата", ""},
        LinkCase{"PickleOverHttps", R"({"url": "https://x.org/m.ckpt"})", 200, "m.ckpt", "checkpoints"}),
    [](const auto& i) { return std::string(i.param.name); });

// Runs without a table row although the fixture is parameterised, so GetParam() must not be called
// here.
TEST_F(CustomLink, FamilyIdStoredUnderTheComingKey) {
    ASSERT_EQ(call("POST", "/api/models/custom", R"({"url": "https://x.org/sdxl_base.safetensors", "family": "sdxl"})")
                  .status,
              200);
    // The override is filed under folder plus name, the key the file will have once it is
    // downloaded.
    EXPECT_EQ(index_->_override_dict("checkpoints/sdxl_base.safetensors").at("family"), "sdxl");
    // An id that is not recognised, here because of its capitals, does not refuse the download; it
    // just stores no override.
    ASSERT_EQ(call("POST", "/api/models/custom", R"({"url": "https://x.org/o.safetensors", "family": "SDXL"})").status,
              200);
    EXPECT_TRUE(index_->_override_dict("diffusion_models/o.safetensors").empty());
}

struct CkptName {
    std::string_view name;
    bool checkpoint;
};

// The short mark "wai" counts only as a separate word: not inside "hawaii", and not before an
// underscore, but before a hyphen it does. An underscore in front of SD-XL does no harm. The last
// name is not valid UTF-8 and must simply give false.
TEST(CheckpointName, Pattern) {
    for (const auto& c : {CkptName{"hawaii.safetensors", false}, CkptName{"wai_v14.safetensors", false},
                          CkptName{"wai-v14.safetensors", true}, CkptName{"my_SD-XL.safetensors", true},
                          CkptName{"x.CKPT", true}, CkptName{"model.safetensors", false},
                          CkptName{"v1-5-pruned.safetensors", true}, CkptName{"\xff.safetensors", false}})
        EXPECT_EQ(_looks_like_checkpoint_name(c.name), c.checkpoint) << c.name;
}

}  // namespace
}  // namespace velmora::model_index::test
