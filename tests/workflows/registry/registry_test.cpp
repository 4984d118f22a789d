/*
 * Tests how the workflow registry names, finds, lists, loads and caches workflows from the
 * engine's saved files and from a local folder. The tests write files into the "wf" folder or
 * script the engine's userdata, go online where the engine is needed, then call get() for one
 * workflow or list() for the entries. Cache checks compare the returned pointers: an equal pointer
 * means the earlier load was reused, a different one that the source was loaded again.
 */
#include "workflows/registry/fixture.hpp"

#include "core/py.hpp"
#include "support/engine_standin/engine_standin.hpp"
#include "support/log_lines.hpp"

#include <algorithm>

namespace velmora::workflows::test {
namespace {

const std::string API = dumps(standin::txt2img_prompt());

struct PrettyCase {
    std::string_view name, path, pretty;
};
class Pretty : public ::testing::TestWithParam<PrettyCase> {};
TEST_P(Pretty, NamesThePath) {
    EXPECT_EQ(_pretty(GetParam().path), GetParam().pretty);
}
// The name is what follows the last slash of either kind, less one ".json" in either case. So
// "a.json.json" keeps its inner suffix and becomes "a.json", and a path that ends in a slash gives
// an empty name.
INSTANTIATE_TEST_SUITE_P(Registry, Pretty,
                         ::testing::Values(PrettyCase{"backslash_upper", "sub\\Portrait.JSON", "Portrait"},
                                           PrettyCase{"double_suffix", "a.json.json", "a.json"},
                                           PrettyCase{"no_suffix", "notes", "notes"},
                                           PrettyCase{"empty", "", ""},
                                           PrettyCase{"trailing_slash", "dir/", ""},
                                           PrettyCase{"drive", "C:/wf/a.json", "a"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct IdCase {
    std::string_view name, id, missing_text;
};
class UnknownSource : public RegistryTest, public ::testing::WithParamInterface<IdCase> {};
TEST_P(UnknownSource, FailsAsMissingWithTheWholeId) {
    go_online();
    try {
        get(std::string(GetParam().id));
        // Reached only if get() returns, which would otherwise let the test pass without checking
        // anything.
        FAIL() << "loaded";
    } catch (const WorkflowMissing& e) {
        // The message is the id with its prefix, "builtin:nope" and not "nope", so the two sources
        // cannot be confused.
        EXPECT_EQ(std::string(e.what()), GetParam().missing_text);
    }
}
INSTANTIATE_TEST_SUITE_P(Registry, UnknownSource,
                         ::testing::Values(IdCase{"other_source", "http:x.json", "http:x.json"},
                                           IdCase{"bare_word", "portrait", "portrait"},
                                           IdCase{"unknown_preset", "builtin:nope", "builtin:nope"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RegistryTest, EngineAndLocalWorkflowsLoadUnderTheirIds) {
    // The engine's key starts with "workflows/", which the "comfy:" id leaves out.
    engine_.script().userdata["workflows/portraits/face.json"] = API;
    // The upper-case suffix shows that suffixes are matched without regard to case, while the id
    // keeps the spelling on disk.
    write("sub/x.JSON", API);
    go_online();
    const WorkflowPtr comfy = get("comfy:portraits/face.json");
    EXPECT_EQ(comfy->source, "comfy");
    EXPECT_EQ(comfy->name, "face");
    const WorkflowPtr local = get(local_id("sub/x.JSON"));
    EXPECT_EQ(local->id, local_id("sub/x.JSON"));
    EXPECT_EQ(local->name, "x");
    EXPECT_EQ(local->summary().at("ready"), true);
    EXPECT_EQ(local->detail().at("missing_types"), JsonArray{});
}

TEST_F(RegistryTest, LinksOutsideTheFoldersOrToOtherSuffixesAreRefused) {
    // This sits beside the "wf" folder, not in it, so only a link can make it appear inside.
    const auto outside = dir_.path() / "outside.json";
    std::ofstream(outside) << API;
    const auto txt = write("notes.txt", API);
    std::filesystem::create_symlink(outside, dir_.path() / "wf" / "out.json");
    // The link is named .json but its target is .txt. It is refused, because the target's suffix
    // counts and not just the link's.
    std::filesystem::create_symlink(txt, dir_.path() / "wf" / "x.json");
    write("in.json", API);
    std::filesystem::create_symlink(dir_.path() / "wf" / "in.json", dir_.path() / "wf" / "alias.json");
    EXPECT_FALSE(registry_->_is_allowed(dir_.path() / "wf" / "out.json"));
    EXPECT_FALSE(registry_->_is_allowed(dir_.path() / "wf" / "x.json"));
    EXPECT_FALSE(registry_->_is_allowed(txt));
    // A link is fine as long as its target is a .json file inside the folder.
    EXPECT_TRUE(registry_->_is_allowed(dir_.path() / "wf" / "alias.json"));
    // The test never writes this file: the check judges the path, not whether something is there.
    EXPECT_TRUE(registry_->_is_allowed(dir_.path() / "wf" / "UP.JSON"));
    go_online();
    // A refused link and an absent file raise the same error.
    EXPECT_THROW(get(local_id("x.json")), WorkflowMissing);
    EXPECT_THROW(get(local_id("gone.json")), WorkflowMissing);
}

// Never goes online, so the list holds neither engine nor builtin entries.
TEST_F(RegistryTest, OfflineListingHoldsOnlyLocalFilesSortedByName) {
    write("b/Same.json", API);
    write("a/same.json", API);
    write("Alpha.json", API);
    write("skip.txt", API);
    std::filesystem::create_directories(dir_.path() / "real");
    std::ofstream(dir_.path() / "real" / "linked.json") << API;
    // The walk does not follow links to folders, so linked.json must not show up in the list.
    std::filesystem::create_directory_symlink(dir_.path() / "real", dir_.path() / "wf" / "linkdir");
    // A folder with the suffix is entered, not listed; a name that is only the
    // suffix, a broken link and a link to a folder are left out.
    write("dir.json/inner.json", API);
    write(".json", API);
    std::filesystem::create_symlink(dir_.path() / "gone.json", dir_.path() / "wf" / "broken.json");
    std::filesystem::create_directory_symlink(dir_.path() / "real", dir_.path() / "wf" / "folder.json");
    const JsonArray items = list();
    std::vector<std::string> ids;
    for (const Json& e : items) {
        ids.push_back(std::string(e.at("id").as_string()));
        // Entries get their "kind" only when the engine's catalogue can be consulted.
        EXPECT_FALSE(e.as_object().contains("kind"));
    }
    // Sorted by name without regard to case, and not by path: "inner" comes before "same" although
    // its folder is dir.json. In byte order "Same" would come before "same"; here the two are
    // equal and a/ goes before b/.
    EXPECT_EQ(ids, (std::vector<std::string>{local_id("Alpha.json"), local_id("dir.json/inner.json"),
                                             local_id("a/same.json"), local_id("b/Same.json")}));
    EXPECT_EQ(items[2].at("name"), "same");
    EXPECT_TRUE(items[1].at("modified").is_double());
}

// A fresh engine, which has saved no workflow yet, answers its listing 404:
// nothing to list, and nothing to warn of.
TEST_F(RegistryTest, AFreshEngineListsNoSavedWorkflowsAndNoWarning) {
    const auto lines = std::make_shared<velmora::testing::LogLines>();
    // Attached before going online, so that a warning logged while connecting is caught as well.
    add_log_handler("velmora.workflows.registry", lines);
    write("face.json", API);
    go_online();
    std::vector<std::string> sources;
    for (const Json& e : list()) sources.push_back(std::string(e.at("source").as_string()));
    remove_log_handler(lines);
    // Counted by source, since an online list can also hold builtin entries.
    EXPECT_EQ(std::count(sources.begin(), sources.end(), "comfy"), 0);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), "local"), 1);
    EXPECT_EQ(lines->lines(), std::vector<std::string>{});
}

TEST_F(RegistryTest, OnlineListingPutsEngineFirstAmongEqualNamesAndAnnotates) {
    engine_.script().userdata["workflows/Face.json"] = API;
    write("face.json", API);
    // Valid JSON but not a workflow, as "nodes" is a number. Such a file must stay in the list,
    // marked as not ready, and must not make the whole listing fail.
    write("broken.json", R"({"nodes": 3})");
    go_online();
    const JsonArray items = list();
    std::vector<std::string> ids;
    for (const Json& e : items)
        if (e.at("source") != "builtin") ids.push_back(std::string(e.at("id").as_string()));
    // "Face" and "face" count as equal names, so the source decides and the engine's copy comes
    // first.
    EXPECT_EQ(ids, (std::vector<std::string>{local_id("broken.json"), "comfy:Face.json", local_id("face.json")}));
    for (const Json& e : items) {
        const JsonObject& o = e.as_object();
        if (o.at("id") == Json(local_id("broken.json"))) {
            EXPECT_EQ(o.at("kind"), nullptr);
            EXPECT_EQ(o.at("ready"), false);
            EXPECT_EQ(o.at("missing_nodes"), true);
            EXPECT_EQ(o.at("has_prompt"), false);
        } else if (o.at("source") != "builtin") {
            EXPECT_EQ(o.at("ready"), true);
            EXPECT_EQ(o.at("missing_nodes"), false);
            EXPECT_EQ(o.at("has_prompt"), true);
        }
    }
}

// The listing answers each local entry as get() would, stamping the files as
// the walk saw them: linked files are checked, a name holding "\\" names
// another file, and an edited file is read again.
TEST_F(RegistryTest, OnlineListingAnnotatesLocalFilesAsGetLoadsThem) {
    const auto in = write("in.json", API);
    std::filesystem::create_symlink(in, dir_.path() / "wf" / "alias.json");
    std::ofstream(dir_.path() / "outside.json") << API;
    std::filesystem::create_symlink(dir_.path() / "outside.json", dir_.path() / "wf" / "out.json");
    // On a POSIX system this is a single file with a backslash in its name, not a file in a folder
    // "back". Its display name is still "slash", because names are cut at either kind of slash.
    write("back\\slash.json", API);
    go_online();
    const auto annotations = [this] {
        // Keyed by display name, which works only while the names in this test stay distinct.
        std::map<std::string, std::pair<bool, bool>> out;  // name -> (ready, missing_nodes)
        for (const Json& e : list())
            if (e.at("source") == "local")
                out[std::string(e.at("name").as_string())] = {e.at("ready").as_bool(), e.at("missing_nodes").as_bool()};
        return out;
    };
    using Seen = std::map<std::string, std::pair<bool, bool>>;
    // The entries that get() refuses below, out and slash, are still listed, but as not ready and
    // with missing nodes.
    EXPECT_EQ(annotations(), (Seen{{"alias", {true, false}}, {"in", {true, false}}, {"out", {false, true}},
                                   {"slash", {false, true}}}));
    EXPECT_THROW(get(local_id("out.json")), WorkflowMissing);
    EXPECT_THROW(get(local_id("back/slash.json")), WorkflowMissing);
    const WorkflowPtr listed = get(local_id("in.json"));
    // A listing between two get() calls must leave the cached workflow in place, so the next line
    // expects the same pointer.
    EXPECT_EQ(annotations().at("in"), (std::pair{true, false}));
    EXPECT_EQ(get(local_id("in.json")), listed);

    Json unknown = standin::txt2img_prompt();
    unknown.as_object()["11"] = JsonObject{{"class_type", "NoSuchNode"}, {"inputs", JsonObject{}}};
    std::ofstream(in, std::ios::binary) << dumps(unknown);
    // Two writes in quick succession could carry the same time stamp; moving it on by 5 seconds
    // makes the change certain to be seen.
    std::filesystem::last_write_time(in, std::filesystem::last_write_time(in) + 5s);
    EXPECT_EQ(annotations().at("in"), (std::pair{false, true}));
    EXPECT_NE(get(local_id("in.json")), listed);
}

TEST_F(RegistryTest, EngineListingFailureKeepsTheLocalFiles) {
    write("face.json", API);
    go_online();
    // Set after going online, so that only the listing meets the error and not the connection.
    engine_.set_answer("GET", "/api/userdata", {500, "{}"});
    const JsonArray items = list();
    ASSERT_FALSE(items.empty());
    // The local file comes after whatever builtin entries the list holds, so it is the last one.
    EXPECT_EQ(items.back().at("id"), Json(local_id("face.json")));
}

// Feeds get() the same graph bare and under a "prompt" key, then two files that hold no graph. The
// bare form reports the unknown node type and is not ready, while the wrapped form loads with an
// empty missing_types.
TEST_F(RegistryTest, FormsOfTheGraph) {
    Json unknown = standin::txt2img_prompt();
    unknown.as_object()["11"] = JsonObject{{"class_type", "NoSuchNode"}, {"inputs", JsonObject{}}};
    write("api.json", dumps(unknown));
    write("outer.json", dumps(JsonObject{{"prompt", unknown}}));
    write("text.json", "[1, 2]");
    write("bad.json", "{not json");
    go_online();
    EXPECT_EQ(get(local_id("api.json"))->meta.at("missing_types"), (JsonArray{"NoSuchNode"}));
    EXPECT_EQ(get(local_id("api.json"))->summary().at("ready"), false);
    EXPECT_EQ(get(local_id("outer.json"))->meta.at("missing_types"), JsonArray{});
    // An array parses as JSON but is no graph. It counts as invalid rather than missing, as does
    // the unparsable bad.json, because both files do exist.
    try {
        get(local_id("text.json"));
        FAIL();
    } catch (const WorkflowInvalid& e) {
        EXPECT_STREQ(e.what(), "Not a ComfyUI workflow");
    }
    EXPECT_THROW(get(local_id("bad.json")), WorkflowInvalid);
}

TEST_F(RegistryTest, CacheHitsUntilTheSourceOrTheCatalogueChanges) {
    const auto p = write("a.json", API);
    Json graph = standin::txt2img_prompt();
    engine_.script().userdata["workflows/e.json"] = dumps(graph);
    go_online();
    const WorkflowPtr first = get(local_id("a.json"));
    EXPECT_EQ(get(local_id("a.json")), first);

    // Only the time stamp changes, not the content, and that alone must cause a new load.
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + 5s);
    const WorkflowPtr touched = get(local_id("a.json"));
    EXPECT_NE(touched, first);
    EXPECT_EQ(get(local_id("a.json")), touched);

    const WorkflowPtr e1 = get("comfy:e.json");
    // With the length unchanged, a check of the size alone would miss this edit and return the old
    // workflow.
    graph.at("3").at("inputs").as_object()["steps"] = 30;  // same length as 20
    engine_.script().userdata["workflows/e.json"] = dumps(graph);
    const WorkflowPtr e2 = get("comfy:e.json");
    EXPECT_NE(e2, e1);

    engine_.script().catalogue["ExtraNode"] = loader_class("x", {});
    // Drops the client's copy of the node catalogue, so that the next load sees ExtraNode. The
    // file a.json is untouched, yet it must be loaded again, because readiness and missing types
    // depend on the catalogue.
    client_->clear_object_info();
    EXPECT_NE(get(local_id("a.json")), touched);

    // Loaded after the catalogue change, so that only invalidate() can explain the new pointer
    // below.
    const WorkflowPtr again = get("comfy:e.json");
    registry_->invalidate();
    EXPECT_NE(get("comfy:e.json"), again);
}

}  // namespace
}  // namespace velmora::workflows::test
