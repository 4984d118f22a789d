// The SD 1.5 embedding routes and the refresh of the engine's embeddings:
// install state by match key, the stored choice and settings.json, and what
// each route hands to the download queue.
#include "routes_fixture.hpp"

#include "catalog/embeddings.hpp"

namespace velmora::catalog::test {
namespace {

using Names = std::vector<std::string>;

// Checks how the embedding routes combine three things: the names the engine reports, the choice
// kept in settings, and the download queue. Tests script the engine's list, connect, and send
// requests; a GET also refreshes the list held in `state.embeddings`. The outcome is read from the
// answer, from settings.json and from the queue, whose entries stay put because the fixture has
// shut it down.
class EmbeddingRoutes : public CatalogRoutesTest {
protected:
    // Returns file names in queue order and checks on the way that each entry carries the
    // embeddings group.
    Names queued() {
        Names out;
        for (const Json& d : on_loop([&] { return state.downloads->public_(); })) {
            EXPECT_EQ(d.at("group"), "embeddings");
            out.emplace_back(d.at("name").as_string());
        }
        return out;
    }
    Json settings_file() { return parse(velmora::testing::read_file(dir.path() / "data/settings.json")); }
    // Keys of the rows marked installed, negative table first, so expected lists follow that
    // order.
    static Names installed_rows(const Json& answer) {
        Names out;
        for (const char* table : {"catalog", "positive_catalog"})
            for (const Json& row : answer.at(table).as_array())
                if (row.at("installed").as_bool()) out.emplace_back(row.at("key").as_string());
        return out;
    }
};

TEST_F(EmbeddingRoutes, InstalledByMatchKey) {
    // Three spellings: a bare name, one in a subfolder with a backslash, and one with an
    // extension.
    script().embeddings = JsonArray{"EasyNegative", "sd15\\badhandv4", "epiCRealism.safetensors"};
    connect();
    const Json a = ok("GET", "/api/embeddings");
    std::vector<std::string> keys;
    for (const auto& m : a.as_object()) keys.emplace_back(m.key());
    EXPECT_EQ(keys, (Names{"selected", "positive", "catalog", "positive_catalog", "installed"}));
    EXPECT_EQ(a.at("installed"), (JsonArray{"EasyNegative", "sd15\\badhandv4", "epiCRealism.safetensors"}));
    // The first two match despite case and subfolder. `epiCRealism.safetensors` is reported under
    // `installed` but marks no row.
    EXPECT_EQ(installed_rows(a), (Names{"easynegative", "badhandv4"}));
    // Nothing was chosen yet, so this is the initial choice and not a copy of the installed rows;
    // `text_instead_of_list` below gets the same pair with only badhandv4 installed.
    EXPECT_EQ(a.at("selected"), (JsonArray{"easynegative", "badhandv4"}));
    EXPECT_EQ(a.at("positive"), JsonArray{});
    // Comparing text also fixes the field order. The `j` delimiter is needed because the label
    // ends in `)"`, which would close a plain raw string.
    EXPECT_EQ(dumps_compact(a.at("catalog").at(0)),
              R"j({"key":"easynegative","label":"EasyNegative — общее качество (аниме и арт)","installed":true,)j"
              R"j("size":24655})j");
    EXPECT_EQ(a.at("catalog").as_array().size(), 9u);
    EXPECT_EQ(a.at("positive_catalog").as_array().size(), 3u);
}

// Without `connect()` the route still answers 200, with an empty installed list.
TEST_F(EmbeddingRoutes, OfflineAnswersFromNothing) {
    const Json a = ok("GET", "/api/embeddings");
    EXPECT_EQ(a.at("installed"), JsonArray{});
    EXPECT_TRUE(installed_rows(a).empty());
}

TEST_F(EmbeddingRoutes, RefreshKeepsTheListOnAnAnswerThatIsNoList) {
    // An entry that is not text is kept as its text, so 7 comes back as "7".
    script().embeddings = JsonArray{"EasyNegative", 7};
    connect();
    EXPECT_EQ(ok("GET", "/api/embeddings").at("installed"), (JsonArray{"EasyNegative", "7"}));
    on_loop([&] {
        // A 200 answer holding an object is not a list, so the earlier names stay.
        engine().set_answer("GET", "/embeddings", {.body = R"({"EasyNegative": 1})"});
        return 0;
    });
    EXPECT_EQ(ok("GET", "/api/embeddings").at("installed"), (JsonArray{"EasyNegative", "7"}));
    on_loop([&] {
        // The body is a valid empty list, so only the 500 status keeps it from wiping the names.
        engine().set_answer("GET", "/embeddings", {.status = 500, .body = "[]"});
        return 0;
    });
    EXPECT_EQ(ok("GET", "/api/embeddings").at("installed"), (JsonArray{"EasyNegative", "7"}));
}

// `negative` and `positive` are expected both in the answer and in settings.json; `queued` lists
// file names, not ids.
struct PutCase {
    std::string_view name;
    std::string body;
    Json negative;  // stored lists afterwards
    Json positive;
    Names queued;
};

class EmbeddingPut : public EmbeddingRoutes, public ::testing::WithParamInterface<PutCase> {};

TEST_P(EmbeddingPut, StoresWritesAndQueues) {
    script().embeddings = JsonArray{"badhandv4"};
    connect();
    // Loads the engine's list before the change, so the PUT starts with badhandv4 known as
    // installed.
    ok("GET", "/api/embeddings");
    const Json a = ok("PUT", "/api/embeddings", GetParam().body);
    EXPECT_EQ(a.at("selected"), GetParam().negative);
    EXPECT_EQ(a.at("positive"), GetParam().positive);
    EXPECT_EQ(a.at("installed"), (JsonArray{"badhandv4"}));
    const Json file = settings_file();
    EXPECT_EQ(file.at("sd15_negative_embeddings"), GetParam().negative);
    EXPECT_EQ(file.at("sd15_positive_embeddings"), GetParam().positive);
    EXPECT_EQ(queued(), GetParam().queued);
}

// Of thirteen ids the first twelve are stored; they are in no catalog, so nothing is queued. Text
// in place of a list leaves the stored choice alone, yet its missing easynegative is still queued.
// `EasyNegative` is stored as sent but queues nothing, because the PUT looks up ids by exact case.
// Non-text items are stored as text: 5 as "5", null as "None".
INSTANTIATE_TEST_SUITE_P(
    Embeddings, EmbeddingPut,
    ::testing::Values(
        PutCase{"negative_only",
                R"({"selected": ["easynegative"]})",
                JsonArray{"easynegative"},
                JsonArray{},
                {"easynegative.safetensors"}},
        PutCase{"first_twelve_kept",
                R"({"selected": ["a1","a2","a3","a4","a5","a6","a7","a8","a9","a10","a11","a12","a13"]})",
                JsonArray{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12"},
                JsonArray{},
                {}},
        PutCase{"text_instead_of_list",
                R"({"selected": "easynegative"})",
                JsonArray{"easynegative", "badhandv4"},
                JsonArray{},
                {"easynegative.safetensors"}},
        PutCase{"emptied", R"({"selected": []})", JsonArray{}, JsonArray{}, {}},
        PutCase{"catalog_id_in_other_case",
                R"({"selected": ["EasyNegative"]})",
                JsonArray{"EasyNegative"},
                JsonArray{},
                {}},
        PutCase{"outside_catalog_and_not_text",
                R"({"selected": ["mine", 5, null], "positive": ["epiCRealism"]})",
                JsonArray{"mine", "5", "None"},
                JsonArray{"epiCRealism"},
                {"epiCRealism.pt"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InstallCase {
    std::string_view name;
    std::string body;
    int status;
    Names queued;
};

class EmbeddingInstall : public EmbeddingRoutes, public ::testing::WithParamInterface<InstallCase> {};

// Built from the catalog itself, so a new embedding needs no change here; its order is also the
// expected queue order.
Names all_files() {
    Names out;
    for (const Embedding& e : ALL_EMBEDDINGS()) out.push_back(e.file.name);
    return out;
}

// Runs without `connect()`, so no embedding counts as installed and the full list can be expected.
TEST_P(EmbeddingInstall, QueuesByExactId) {
    const auto r = call("POST", "/api/embeddings/install", GetParam().body);
    ASSERT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_EQ(queued(), GetParam().queued);
    if (r.status == 200) {
        EXPECT_EQ(parse(r.body), Json(JsonObject{{"downloads", on_loop([&] { return state.downloads->public_(); })}}));
    }
}

// No keys and an empty list both mean the whole catalog. Unknown or differently cased ids are
// skipped with 200, while a value that is not a list gets 400 and queues nothing.
INSTANTIATE_TEST_SUITE_P(
    Embeddings, EmbeddingInstall,
    ::testing::Values(InstallCase{"no_keys", "{}", 200, all_files()},
                      InstallCase{"empty_keys", R"({"keys": []})", 200, all_files()},
                      InstallCase{
                          "known_and_unknown", R"({"keys": ["BadDream", "nope"]})", 200, {"BadDream.pt"}},
                      InstallCase{"case_kept", R"({"keys": ["baddream"]})", 200, {}},
                      InstallCase{"keys_not_a_list", R"({"keys": "BadDream"})", 400, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmbeddingRoutes, FirstScanRefreshQueuesChosenMissingOnes) {
    script().embeddings = JsonArray{"badhandv4"};
    // `EasyNegative` is queued here although the same spelling queues nothing through PUT: this
    // path matches ids without regard to case.
    state.settings->sd15_negative_embeddings = {"EasyNegative", "badhandv4"};
    state.settings->sd15_positive_embeddings = {"HyperStylizeV6"};
    connect();
    // Calls the refresh directly, with no route in between. The installed badhandv4 is skipped,
    // and the missing negative choice is queued before the positive one.
    server().on_loop(_refresh_embeddings(deps, true));
    EXPECT_EQ(queued(), (Names{"easynegative.safetensors", "HyperStylizeV6.pt"}));
    // `on_loop` returns a copy of the shared pointer, which keeps the list alive while it is
    // compared here.
    EXPECT_EQ(*on_loop([&] { return state.embeddings; }), (Names{"badhandv4"}));
}

}  // namespace
}  // namespace velmora::catalog::test
