/*
 * Calls the model index routes in process, without a socket, and compares their answers with exact
 * JSON and with the index behind them. Tests prepare state either by writing files and rescanning
 * or by placing records and overrides in the index directly. The invalidated_ counter tells how
 * often a route ran the workflow invalidation callback, which separates a stored change from a
 * refused one. The later cases chain several routes, because what one of them stores must survive
 * the next.
 */
#include "model_index/routes/manager_fixture.hpp"

#include "core/py.hpp"

namespace velmora::model_index::test {
namespace {

class Routes : public ManagerRoutes {
protected:
    Routes() { register_routes(); }
};

TEST_F(Routes, WholeIndexKeysInOrder) {
    const auto a = call("GET", "/api/model-index");
    ASSERT_EQ(a.status, 200);
    // Collected into a vector, not a set, so a reordered, missing or additional key fails the
    // comparison.
    std::vector<std::string> keys;
    for (const auto& kv : a.body.as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"scanning", "models", "parts", "others", "loras", "families", "storage",
                                              "favorite_parts"}));
    EXPECT_EQ(a.body.at("families").at("krea2"), "Krea 2");
    EXPECT_GT(a.body.at("storage").at("total_bytes").as_int64(), 0);  // the engine's folders are measured
}

TEST_F(Routes, RefreshRescansAndInvalidates) {
    // The fixture has not scanned yet, so this LoRA can reach the answer only through the refresh
    // route's own scan.
    write_file(models() / "loras" / "l.safetensors", "l");
    const auto a = call("POST", "/api/model-index/refresh");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("loras").as_array().size(), 1u);
    EXPECT_EQ(invalidated_, 1);
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 1u);
}

// For a refusal `detail` is compared and `stored` is ignored. An empty `stored` after a 200 means
// that no override is left for the key.
struct FamilyCase {
    std::string_view name, body;
    int status;
    std::string_view detail, stored;  // the stored override after a 200
};

class FamilyRoute : public Routes, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyRoute, ChecksThenStores) {
    // Starts with both a family and a quant, so each case shows which of the two a request leaves
    // alone.
    index_->overrides["vae/v.safetensors"] = parse(R"({"family": "qwen", "quant": "FP8"})");
    const auto a = call("PUT", "/api/model-index/family", std::string(GetParam().body));
    EXPECT_EQ(a.status, GetParam().status);
    if (a.status != 200) {
        EXPECT_EQ(a.body.at("detail"), Json(std::string(GetParam().detail)));
        EXPECT_EQ(invalidated_, 0);
        return;
    }
    EXPECT_EQ(invalidated_, 1);
    const auto* stored = index_->overrides.if_contains("vae/v.safetensors");
    // The texts are compared, so the order of the override's keys counts too.
    EXPECT_EQ(stored ? dumps(*stored) : "", GetParam().stored);
}

// A null family removes the stored family, but a null quant leaves "FP8" in place. A reset is
// applied before the family is looked at, so "nope" does no harm beside it. With two bad fields
// the family is reported first. In a valid compatibility list the entry 5 is dropped and not
// turned into text.
INSTANTIATE_TEST_SUITE_P(
    Routes, FamilyRoute,
    ::testing::Values(
        FamilyCase{"null_family_clears", R"({"key": "vae/v.safetensors", "family": null, "quant": null})", 200, "",
                   R"({"quant": "FP8"})"},
        FamilyCase{"reset_wins", R"({"key": "vae/v.safetensors", "reset": true, "family": "nope"})", 200, "", ""},
        FamilyCase{"unknown_family", R"({"key": "vae/v.safetensors", "family": "nope", "compat_families": 3})", 400,
                   "Unknown family", ""},
        FamilyCase{"compat_not_list", R"({"key": "vae/v.safetensors", "compat_families": "sdxl"})", 400,
                   "compat_families must be a list", ""},
        FamilyCase{"compat_set", R"({"key": "vae/v.safetensors", "compat_families": ["sdxl", 5]})", 200, "",
                   R"({"family": "qwen", "quant": "FP8", "compat_families": ["sdxl"]})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Routes, FavouritePart) {
    auto a = call("PUT", "/api/model-index/favorite-part", R"({"family": "sdxl", "kind": "te", "name": "c.safetensors"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("favorite_parts"), parse(R"({"sdxl": {"te": "c.safetensors"}})"));
    // An empty name clears the choice. The family's entry goes with its last part, leaving {} and
    // not {"sdxl": {}}.
    a = call("PUT", "/api/model-index/favorite-part", R"({"family": "sdxl", "kind": "te", "name": ""})");
    EXPECT_EQ(a.body.at("favorite_parts"), parse("{}"));
    a = call("PUT", "/api/model-index/favorite-part", R"({"family": "sdxl", "kind": "unet"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.at("detail"), "bad family or kind");
}

TEST_F(Routes, CheckDuplicate) {
    const auto p = dir_.path() / "l.safetensors";
    write_file(p, "same bytes");
    // The record is placed by hand, so no scan is needed. Its size must be the file's real length,
    // and "same bytes" is 10 bytes long.
    index_->items.put("loras/l.safetensors", record("loras", "l.safetensors", p.string(), 10));
    const auto fp = compute_fast_fingerprint(p);
    // The names differ, so the match rests on size and fingerprint. The size may come as text and
    // the fingerprint with spaces around it.
    auto a = call("POST", "/api/models/check-duplicate",
                  R"({"name": "other.safetensors", "size": "10", "fingerprint": " )" + fp + R"( "})");
    EXPECT_EQ(a.body.at("duplicate"), true);
    EXPECT_EQ(a.body.at("existing").at("name"), "l.safetensors");
    // Without a fingerprint just the name can clash. The Windows path is cut to its last part,
    // l.safetensors, and looked up in the loras folder.
    a = call("POST", "/api/models/check-duplicate", R"({"name": "C:\\dl\\l.safetensors", "kind": "loras"})");
    EXPECT_EQ(a.body, parse(R"({"duplicate": false, "name_conflict": true, "existing": )" +
                            dumps(index_->public_(*index_->items.find("loras/l.safetensors"))) + "}"));
    // With the kind "auto" there is no folder to look in, so the same name is no conflict.
    a = call("POST", "/api/models/check-duplicate", R"({"name": "l.safetensors", "kind": "auto"})");
    EXPECT_EQ(a.body, parse(R"({"duplicate": false, "name_conflict": false, "existing": null})"));
    a = call("POST", "/api/models/check-duplicate", R"({"size": [1], "fingerprint": "x"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.at("detail"), "size must be an integer");
    // Text is accepted as a size when it reads as an integer: "10" passed above, "ten" does not.
    a = call("POST", "/api/models/check-duplicate", R"({"size": "ten", "fingerprint": "x"})");
    EXPECT_EQ(a.status, 400);
}

// The record of `folder`/`name` in an answer of the whole index; null when absent.
Json listed(const Json& index, std::string_view folder, std::string_view name) {
    // Looks through all four lists, so a caller need not know which list a folder's records go to.
    for (const char* list : {"models", "parts", "others", "loras"})
        for (const auto& m : index.at(list).as_array())
            if (m.at("folder") == Json(folder) && m.at("name") == Json(name)) return m;
    return nullptr;
}

// A family chosen after the duplicate check stored a fingerprint for the
// file keeps what the scan found, whether the cache entry holds a detection
// or the fingerprint alone.
struct KeptCase {
    // `stored` is the record's name within `folder`. It can differ from the tail of `file`: a
    // preprocessor's name keeps its path below ckpts.
    std::string_view name, file, folder, stored;  // file: below the engine root
};

class FamilyAfterFingerprint : public Routes, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(FamilyAfterFingerprint, KeepsTheScannedFields) {
    const auto& c = GetParam();
    // The content is 7 bytes long, which the duplicate check below sends as its size.
    write_file(root() / c.file, "weights");
    // The answer is a temporary that ends with this statement, so listed() has to return a copy
    // and not a reference into it.
    const auto scanned = listed(call("POST", "/api/model-index/refresh").body, c.folder, c.stored);
    ASSERT_TRUE(scanned.is_object());
    // The scan found something to keep.
    EXPECT_TRUE(truthy(scanned.at("kind")) || truthy(scanned.at("error")));
    const auto m = index_->items.find(std::string(c.folder) + "/" + std::string(c.stored));
    // This must run between the scan and the family change, since it is the step that stores the
    // fingerprint. The assertion on "duplicate" proves that the file was matched.
    const auto dup = call("POST", "/api/models/check-duplicate",
                          R"({"size": 7, "fingerprint": ")" + compute_fast_fingerprint(m->path) + R"("})");
    ASSERT_EQ(dup.body.at("duplicate"), true);
    const auto a =
        call("PUT", "/api/model-index/family", R"({"key": ")" + m->key() + R"(", "family": "sdxl"})");
    ASSERT_EQ(a.status, 200);
    const auto after = listed(a.body, c.folder, c.stored);
    // These fields come from the scan and must not move; the family is checked apart because the
    // request changes it.
    for (const char* field : {"kind", "arch", "quant", "params", "error"})
        EXPECT_EQ(after.at(field), scanned.at(field)) << field;
    EXPECT_EQ(after.at("family"), "sdxl");
}

INSTANTIATE_TEST_SUITE_P(
    Routes, FamilyAfterFingerprint,
    ::testing::Values(
        KeptCase{"preprocessor",
                 "custom_nodes/comfyui_controlnet_aux/ckpts/lllyasviel/Annotators/ControlNetHED.pth",
                 "preprocessors", "lllyasviel/Annotators/ControlNetHED.pth"},
        KeptCase{"not_detected", "models/upscale_models/x4.pth", "upscale_models", "x4.pth"},
        KeptCase{"detected", "models/checkpoints/c.ckpt", "checkpoints", "c.ckpt"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Routes, EngineFileList) {
    // The second name is in the engine's list but must be missing from the answer.
    engine_.script().models["loras"] = parse(R"(["a.safetensors", "sub/krea2_style_reference.safetensors"])");
    engine_.script().models["unet"] = parse(R"(["u.gguf"])");
    EXPECT_EQ(call("GET", "/api/models/loras").body, parse(R"({"models": ["a.safetensors"]})"));
    EXPECT_EQ(call("GET", "/api/models/unet").body, parse(R"({"models": ["u.gguf"]})"));
    EXPECT_EQ(call("GET", "/api/models/upscale_models").body, parse(R"({"models": []})"));  // the engine refuses
    // A folder name the route does not know is a 404, unlike a known folder the engine refuses,
    // which gives an empty list.
    const auto a = call("GET", "/api/models/embeddings");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body.at("detail"), "Unknown model folder");
}

}  // namespace
}  // namespace velmora::model_index::test
