/*
 * Checks how the index loads, changes and saves its three JSON files in the data folder:
 * overrides, LoRA notes and the cache. Files are read when an index is made, so a test writes them
 * before make_index(), then calls a setter and compares the map in memory, the bytes on disk or
 * the record. The setters write at once, with no separate save call, and `revision` counts the
 * changes.
 */
#include "model_index/fixture.hpp"

namespace velmora::model_index::test {
namespace {

using velmora::testing::read_file;

using IndexFiles = IndexTest;

TEST_F(IndexFiles, NoFilesGiveEmptyMapsAndCreateNothing) {
    auto index = make_index();
    EXPECT_TRUE(index->items.empty());
    EXPECT_TRUE(index->cache.empty());
    EXPECT_TRUE(index->overrides.empty());
    EXPECT_TRUE(index->notes.empty());
    EXPECT_FALSE(index->scanning);
    EXPECT_EQ(index->revision, 0);
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(IndexFiles, GoldenTexts) {
    auto index = make_index();
    const auto path = (dir_.path() / "ночь.safetensors").string();
    write_file(path, "0123456789");
    const auto m = record("loras", "ночь.safetensors", path, 10);
    m->mtime = 1700000000.0;
    index->items.put(m->key(), m);
    index->set_override("loras/ночь.safetensors", "sdxl");
    // Notes are keyed by the name without the folder, unlike overrides.
    index->set_note("ночь.safetensors", std::vector<std::string>{" тушь, "}, std::nullopt);
    // Size and mtime equal the record's, so the digest is added to this entry as `sha256` and `v`
    // stays in place.
    index->cache[path] = JsonObject{{"v", 2}, {"size", 10}, {"mtime", 1700000000.0}};
    index->file_sha256("loras/ночь.safetensors");
    EXPECT_EQ(read_file(data() / "model_overrides.json"),
              "{\n \"loras/ночь.safetensors\": {\n  \"family\": \"sdxl\"\n }\n}");
    EXPECT_EQ(read_file(data() / "lora_notes.json"), "{\n \"ночь.safetensors\": {\n  \"triggers\": [\n   \"тушь\"\n  ]\n }\n}");
    const auto cache_text = read_file(data() / "model_index.json");
    const auto escaped = dir_.path().string() + R"(/\u043d\u043e\u0447\u044c.safetensors)";
    EXPECT_TRUE(cache_text.starts_with("{\"" + escaped + R"(": {"v": 2, "size": 10, "mtime": 1700000000.0, "sha256": ")"))
        << cache_text;
    // The path reads back unchanged.
    auto again = make_index();
    EXPECT_TRUE(again->cache.contains(path));
}

struct DamagedCase {
    std::string_view name, text;
};

class DamagedFile : public IndexTest, public ::testing::WithParamInterface<DamagedCase> {};

// Overrides and notes hold unusable text while the cache file is good, so each file has to fail on
// its own. Loading yields empty maps, and the damaged bytes must turn up unchanged in the `.bad`
// copies once the setters have written new files.
TEST_P(DamagedFile, LoadsEmptyAndIsKeptBeforeTheFirstWrite) {
    write_file(data() / "model_overrides.json", GetParam().text);
    write_file(data() / "lora_notes.json", GetParam().text);
    write_file(data() / "model_index.json", R"({"/a": {"v": 2}})");
    auto index = make_index();
    EXPECT_TRUE(index->overrides.empty());
    EXPECT_TRUE(index->notes.empty());
    EXPECT_EQ(index->cache.size(), 1u);
    index->set_override("checkpoints/a.safetensors", "flux1");
    index->set_note("b.safetensors", std::nullopt, "x");
    EXPECT_EQ(read_file(data() / "model_overrides.json.bad"), GetParam().text);
    EXPECT_EQ(read_file(data() / "lora_notes.json.bad"), GetParam().text);
    EXPECT_EQ(parse(read_file(data() / "model_overrides.json")),
              parse(R"({"checkpoints/a.safetensors": {"family": "flux1"}})"));
    EXPECT_TRUE(logged("Damaged model_overrides.json kept as model_overrides.json.bad"));
}

// Three ways to be unusable: JSON cut short, valid JSON that is a list instead of an object, and a
// byte that UTF-8 does not allow.
INSTANTIATE_TEST_SUITE_P(Files, DamagedFile,
                         ::testing::Values(DamagedCase{"cut", R"({"checkpoints/x": {"fam)"},
                                           DamagedCase{"list", R"(["a", "b"])"},
                                           DamagedCase{"not_utf8", "{\"\xff\": 1}"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(IndexFiles, OverrideDictForms) {
    write_file(data() / "model_overrides.json",
               R"({"a": "flux1", "b": "", "c": 3, "d": {"quant": "FP8"}, "e": null, "f": ["x"]})");
    auto index = make_index();
    // A bare string means the family; an empty string, a number, null, a list and a missing key
    // read as no override.
    EXPECT_EQ(index->_override_dict("a"), parse(R"({"family": "flux1"})"));
    for (auto key : {"b", "c", "e", "f", "missing"}) EXPECT_TRUE(index->_override_dict(key).empty()) << key;
    // The result is a copy: changing it leaves the stored override as it was.
    auto copy = index->_override_dict("d");
    copy["quant"] = "BF16";
    EXPECT_EQ(index->_override_dict("d"), parse(R"({"quant": "FP8"})"));
}

TEST_F(IndexFiles, SetOverrideSetsResetsAndFiltersFamilies) {
    write_file(data() / "model_overrides.json", R"({"vae/v.safetensors": "qwen"})");
    auto index = make_index();
    // nullopt keeps the stored family, here the bare string `qwen`, which moves into an object.
    // The unknown `nope` is dropped, while the order and the repeated `sdxl` are kept.
    index->set_override("vae/v.safetensors", std::nullopt, "FP8", std::vector<std::string>{"sdxl", "nope", "sd15", "sdxl"});
    EXPECT_EQ(index->overrides.at("vae/v.safetensors"),
              parse(R"({"family": "qwen", "quant": "FP8", "compat_families": ["sdxl", "sd15", "sdxl"]})"));
    EXPECT_EQ(index->revision, 1);
    // Empty strings and an empty list clear their fields; with no field left the key itself goes,
    // and the file is written as `{}`.
    index->set_override("vae/v.safetensors", "", "", std::vector<std::string>{});
    EXPECT_FALSE(index->overrides.contains("vae/v.safetensors"));
    EXPECT_EQ(read_file(data() / "model_overrides.json"), "{}");
    EXPECT_EQ(index->revision, 2);
}

TEST_F(IndexFiles, ResetPutsDetectedValuesBack) {
    auto index = make_index();
    const auto m = record("checkpoints", "x.safetensors", "/m/x.safetensors", 5);
    index->items.put(m->key(), m);
    // The test writes no such model file, so a reset has to work from this entry: arch `SDXL`
    // gives family `sdxl`, dtype `F16` gives quant `FP16`.
    index->cache["/m/x.safetensors"] = JsonObject{{"v", 2}, {"arch", "SDXL"}, {"dtype", "F16"}};
    index->set_override(m->key(), "qwen", "FP8");
    EXPECT_EQ(m->family, "qwen");
    EXPECT_EQ(m->quant, "FP8");
    EXPECT_TRUE(m->manual_override);
    index->set_override(m->key(), "", "", std::vector<std::string>{});
    EXPECT_EQ(m->family, "sdxl");
    EXPECT_EQ(m->quant, "FP16");
    EXPECT_FALSE(m->manual_override);
}

struct TriggerCase {
    std::string_view name;
    std::vector<std::string> in, out;
};

class NoteTriggers : public IndexTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(NoteTriggers, TrimsEachWord) {
    auto index = make_index();
    index->set_note("a.safetensors", GetParam().in, std::nullopt);
    JsonArray expected;
    for (const auto& w : GetParam().out) expected.emplace_back(w);
    // Compares the whole object: without a description no such key is stored, and an empty result
    // is still kept as an empty `triggers` list.
    EXPECT_EQ(index->notes.at("a.safetensors"), (JsonObject{{"triggers", expected}}));
}

// Spaces and commas are cut from the ends of a word only, so `a,b` stays one trigger; a word with
// nothing left is dropped.
INSTANTIATE_TEST_SUITE_P(
    Notes, NoteTriggers,
    ::testing::Values(TriggerCase{"spaces_and_comma", {" ink, "}, {"ink"}},
                      TriggerCase{"commas_both_ends", {",,soft glow ,,"}, {"soft glow"}},
                      TriggerCase{"only_separators", {" , ", ""}, {}},
                      TriggerCase{"inner_comma_kept", {"a,b"}, {"a,b"}}, TriggerCase{"empty_list", {}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(IndexFiles, LookupMetaKeepsWhatTheUserWrote) {
    auto index = make_index();
    const auto lora = record("loras", "l.safetensors");
    const auto ckpt = record("checkpoints", "c.safetensors");
    ckpt->family = "sdxl";
    index->items.put(lora->key(), lora);
    index->items.put(ckpt->key(), ckpt);
    index->set_note("l.safetensors", std::vector<std::string>{"mine"}, "old");
    const JsonObject rec{{"steps", 30}};
    // For a LoRA the result goes into the notes: an empty trigger list does not replace `mine`,
    // the new description replaces the old one and `rec` is not stored.
    index->save_lookup_meta(lora->key(), std::nullopt, std::vector<std::string>{}, "new", &rec);
    EXPECT_EQ(index->notes.at("l.safetensors"), parse(R"({"triggers": ["mine"], "description": "new"})"));
    EXPECT_FALSE(index->overrides.contains(lora->key()));
    // For a checkpoint the text goes into the override as `note`. The record already has a family,
    // so `flux1` is not taken.
    index->save_lookup_meta(ckpt->key(), "flux1", std::nullopt, "About it", &rec);
    EXPECT_EQ(index->overrides.at(ckpt->key()), parse(R"({"note": "About it", "recommended": {"steps": 30}})"));
    EXPECT_TRUE(ckpt->manual_override);
    // A record without a family takes the site's into the same override.
    const auto bare = record("checkpoints", "b.safetensors");
    index->items.put(bare->key(), bare);
    index->save_lookup_meta(bare->key(), "flux1", std::nullopt, "Bare", nullptr);
    const auto stored = parse(read_file(data() / "model_overrides.json")).at(bare->key());
    EXPECT_EQ(stored.at("family"), "flux1");
    EXPECT_EQ(stored.at("note"), "Bare");
    EXPECT_EQ(bare->family, "flux1");
    // An unknown key is ignored: no override appears and the revision stays.
    const auto before = index->revision;
    index->save_lookup_meta("checkpoints/none.safetensors", "flux1", std::nullopt, "x", &rec);
    EXPECT_EQ(index->revision, before);
    EXPECT_FALSE(index->overrides.contains("checkpoints/none.safetensors"));
}

}  // namespace
}  // namespace velmora::model_index::test
