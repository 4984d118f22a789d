// The body-model routes over loopback on a fixture folder.
#include "projects/fixture.hpp"

#include "config/settings.hpp"
#include "core/py.hpp"
#include "net/server_fixture.hpp"
#include "projects/routes/routes.hpp"
#include "support/route_contract.hpp"

#include <ctime>

namespace velmora::projects::testing {
namespace {

using net::test::Reply;

// Joint j1 is the one an edit in the skeleton test can change: j3 has no anchor and the last id is
// the number 4, so offsets sent for them must have no effect. The extra member k and the Cyrillic
// key are there to show that an edit keeps what it does not touch and writes such text unescaped.
constexpr std::string_view META = R"({"parts": ["a"], "skeleton": {
    "joints": [{"id": "j1", "anchor": {"offset": [0, 0, 0], "k": 1}}, {"id": "j2", "anchor": {"offset": [0, 0, 0]}},
               {"id": "j3"}, {"id": 4, "anchor": {"offset": [0, 0, 0]}}],
    "skin": {"arm": "old", "leg": "L"}}, "имя": "кисть"})";

// Each test gets its own temporary folder, router and loopback server, so edits made by one test
// can't be seen by another.
class Models3d : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock stands still at a time with a fraction. stamp() formats the same whole second,
        // which makes the names of backup files predictable.
        Clock::set_for_test([] { return 1750000000.25; }, {});
        dir = tmp.path() / "m3d";
        // The entries are deliberately out of listing order and mix true, 1 and false for
        // bodyPart. None of these seven files is written below, so the listing has to come from
        // the manifest alone.
        write_file(dir / "manifest.json", R"([
            {"path": "Other.glb"},
            {"path": "Female_Base.glb", "body": "F"},
            {"path": "Parts/F/hand.glb", "bodyPart": true},
            {"path": "Parts/M/left_hand.glb", "bodyPart": 1, "body": "M", "label": "Рука", "extra": [1]},
            {"path": "Folder/x_y.glb"},
            {"path": "Parts/M/right_hand.glb", "bodyPart": true, "body": "M"},
            {"path": "Male.glb", "body": "M", "bodyPart": false}])");
        write_file(dir / "Parts/M/hand.glb", "glTF");
        write_file(dir / "Parts/M/hand.json", META);
        // Half a second has an exact binary form, so the time of the backup can later be compared
        // to the nanosecond.
        ASSERT_TRUE(shared::set_mtime(dir / "Parts/M/hand.json", 1600000000.5));
        // This model shares the stem "hand" with the one in Parts/M, so the backups of both
        // compete for the same file name.
        write_file(dir / "B/hand.glb", "glTF-B");
        write_file(dir / "B/hand.json", R"({"skeleton": {"skin": {"a": "1"}}})");
        // No JSON file is written beside this model. It separates "model without metadata" from
        // "no such model".
        write_file(dir / "Bare.glb", "glTF");
        write_file(dir / "CAPS.GLB", "caps");
        // The picture's name is the model path without its suffix and with each slash turned into
        // two underscores: Parts/M/hand.glb gives Parts__M__hand.png.
        write_file(dir / "_thumbs/Parts__M__hand.png", "PNG");
        // The outside folder's name starts with "m3d" too, so a check that merely compares the
        // beginning of the path text would let it through.
        write_file(tmp.path() / "m3d-x/secret.glb", "secret");
        write_file(tmp.path() / "m3d-x/secret.json", "{}");
        write_file(tmp.path() / "m3d-x.png", "outside");
        // The link's own name lies inside the folder and ends in .glb; just its target is outside.
        // It is refused only if links are resolved before the check.
        fs::create_symlink(tmp.path() / "m3d-x/secret.glb", dir / "link.glb");
        // This points the routes at the fixture folder. The listing reports the same path as
        // models_dir.
        env.set("VELMORA_MODELS_DIR", dir.string());
        register_models3d_routes(router, {settings});
        velmora::testing::fail_undeclared_refusals(router);
        server = std::make_unique<net::test::ServerFixture>(router);
    }
    void TearDown() override {
        // The server goes first, so that no request is still being answered while the clock is put
        // back.
        server.reset();
        Clock::reset();
    }
    // The target is passed on as given, so callers write percent escapes themselves where a path
    // needs them.
    Reply call(std::string method, std::string target, std::string body = {}) {
        return net::test::fetch(server->port(), std::move(method), std::move(target),
                                {{"Content-Type", "application/json"}}, std::move(body));
    }
    // Backup names use local time, so the expected text is computed here instead of being written
    // out, and the tests pass in any time zone. strftime returns the length it wrote, 15
    // characters for this format, which becomes the length of the string.
    static std::string stamp() {
        const std::time_t t = 1750000000;
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[32];
        return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm));
    }

    velmora::testing::TempDir tmp;
    fs::path dir;
    velmora::testing::ScopedEnv env;
    config::Settings settings;
    net::Router router;
    std::unique_ptr<net::test::ServerFixture> server;
};

// Whole bodies come first, then the (М) parts, the (Ж) parts and the remaining models. Within each
// of these the manifest order holds: Other.glb stays ahead of Folder/x_y.glb.
TEST_F(Models3d, ListsByGroup) {
    const Json got = j(call("GET", "/api/models3d").body);
    std::vector<std::string> rows;
    for (const Json& m : got.at("models").as_array()) {
        std::string row = std::string(m.at("path").as_string()) + "|" +
                          std::string(m.at("group").as_string()) + "|" +
                          std::string(m.at("name").as_string()) + "|" + py_str(m.at("part"));
        // isBody is added only when the answer has it, so a row of four fields also proves that
        // the member is absent.
        if (const auto* b = m.as_object().if_contains("isBody")) row += "|" + py_str(*b);
        rows.push_back(row);
    }
    // A label wins as the name; without one the file stem is used with underscores as spaces, so
    // x_y becomes "x y". Whole bodies get a fixed title instead. Parts/F/hand.glb names no body
    // and still lands in the (Ж) group, and a bodyPart of 1 comes out as True.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "Female_Base.glb|Полное тело|Всё тело (Ж)|False|True",
                        "Male.glb|Полное тело|Всё тело (М)|False|True",
                        "Parts/M/left_hand.glb|Части тела (М)|Рука|True|True",
                        "Parts/M/right_hand.glb|Части тела (М)|right hand|True|True",
                        "Parts/F/hand.glb|Части тела (Ж)|hand|True|True",
                        "Other.glb|Other|Other|False",
                        "Folder/x_y.glb|Folder|x y|False",
                    }));
    EXPECT_EQ(got.at("models").at(2).at("extra"), j("[1]"));  // other fields pass through
}

// Model files are still in the folder, so the empty list shows that the folder is not scanned in
// place of the manifest.
TEST_F(Models3d, NoManifestListsNothing) {
    fs::remove(dir / "manifest.json");
    const Json got = j(call("GET", "/api/models3d").body);
    EXPECT_EQ(got.at("models"), j("[]"));
    EXPECT_EQ(got.at("models_dir").as_string(), dir.string());
}

// The path is already percent-encoded. A path of "-" means that the query is left out altogether,
// and an empty body means that the answer's text is not compared.
struct PathCase {
    std::string_view name, route, path;
    int status;
    std::string_view body;
};
class ModelPaths : public Models3d, public ::testing::WithParamInterface<PathCase> {};
TEST_P(ModelPaths, Answer) {
    const auto& c = GetParam();
    std::string target = "/api/models3d/" + std::string(c.route);
    if (c.path != "-") target += "?path=" + std::string(c.path);
    const Reply r = call("GET", target);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.body.empty()) {
        EXPECT_EQ(r.body, c.body);
    }
    // The header may be absent, but where a successful answer carries it, it must be no-cache.
    if (r.status == 200) {
        EXPECT_EQ(r.header("Cache-Control").value_or("no-cache"), "no-cache");
    }
}
// Paths that leave the folder get the same answer as a missing file, whether they use plain dots,
// escaped slashes or a link. Parts/M/hand.json exists, so its refusal rests on the suffix, which
// is matched without regard to case. For thumbnails, Parts\M\hand.GLB, Parts/M/hand.glb and
// Parts/M/hand all lead to one picture. The metadata route keeps two refusals apart: no_metadata
// for a model that is there, not_found for one that is not.
INSTANTIATE_TEST_SUITE_P(
    Models3d, ModelPaths,
    ::testing::Values(PathCase{"file", "file", "Parts/M/hand.glb", 200, "glTF"},
                      PathCase{"file_capital_suffix", "file", "CAPS.GLB", 200, "caps"},
                      PathCase{"file_parent", "file", "../m3d-x/secret.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"file_sibling_prefix", "file", "..%2Fm3d-x%2Fsecret.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"file_link_outside", "file", "link.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"file_not_glb", "file", "Parts/M/hand.json", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"file_missing", "file", "Parts/M/none.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"file_without_path", "file", "-", 422, ""},
                      PathCase{"thumb", "thumb", "Parts/M/hand.glb", 200, "PNG"},
                      PathCase{"thumb_backslashes", "thumb", "Parts%5CM%5Chand.GLB", 200, "PNG"},
                      PathCase{"thumb_without_suffix", "thumb", "Parts/M/hand", 200, "PNG"},
                      PathCase{"thumb_missing", "thumb", "Other.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"meta", "meta", "Parts/M/hand.glb", 200, ""},
                      PathCase{"meta_missing", "meta", "Bare.glb", 404,
                               R"({"detail":"No metadata","code":"no_metadata","params":{}})"},
                      PathCase{"meta_model_missing", "meta", "None.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"},
                      PathCase{"meta_link_outside", "meta", "link.glb", 404,
                               R"({"detail":"Not found","code":"not_found","params":{}})"}),
    [](const auto& i) { return std::string(i.param.name); });

// An absolute path is not refused for its form: what counts is where it leads, so CAPS.GLB inside
// the folder is served.
TEST_F(Models3d, AbsolutePathOutsideIsRefused) {
    EXPECT_EQ(call("GET", "/api/models3d/file?path=" + (tmp.path() / "m3d-x/secret.glb").string()).status,
              404);
    EXPECT_EQ(call("GET", "/api/models3d/file?path=" + (dir / "CAPS.GLB").string()).status, 200);
}

TEST_F(Models3d, MetadataAsStored) {
    EXPECT_EQ(j(call("GET", "/api/models3d/meta?path=Parts/M/hand.glb").body), j(META));
}

// Of the four offsets only j1 is applied: j2 has two numbers instead of three, j3 has no anchor,
// and the key "4" does not match the numeric id 4. In the skin only an existing key with a text
// value changes, so "new" is not added and leg keeps "L".
TEST_F(Models3d, SkeletonEditWritesOffsetsAndSkinAfterABackup) {
    const std::string before = read_file(dir / "Parts/M/hand.json");
    const Reply r = call("PUT", "/api/models3d/skeleton", R"({"path": "Parts/M/hand.glb",
        "offsets": {"j1": ["1.5", 2, 3], "j2": [1, 2], "j3": [1, 2, 3], "4": [1, 2, 3]},
        "skin": {"arm": "QUJD", "new": "x", "leg": 5}})");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string backup = "_skeleton_backups/hand." + stamp() + ".json";
    EXPECT_EQ(j(r.body), j(R"({"ok": true, "backup": ")" + backup + "\"}"));
    EXPECT_EQ(read_file(dir / backup), before);
    // The backup keeps the modification time of the file it was made from, not the time of the
    // edit.
    EXPECT_EQ(shared::file_status(dir / backup)->mtime_ns, 1600000000500000000);

    Json expected = j(META);
    JsonObject& sk = expected.as_object()["skeleton"].as_object();
    // The text "1.5" and the integers 2 and 3 are all stored as floating-point numbers. The
    // difference between 2 and 2.0 matters because the file is compared as text below.
    sk["joints"].as_array()[0].as_object()["anchor"].as_object()["offset"] = j("[1.5, 2.0, 3.0]");
    sk["skin"].as_object()["arm"] = "QUJD";
    DumpOptions o;
    o.indent = 1;
    o.ensure_ascii = false;
    EXPECT_EQ(read_file(dir / "Parts/M/hand.json"), dumps(expected, o));
}

// With the clock stopped, all three edits want the same backup name. The later ones get -2 and -3
// instead of overwriting an earlier copy.
TEST_F(Models3d, EditsWithinOneSecondKeepEveryBackup) {
    const std::string first = read_file(dir / "Parts/M/hand.json");
    const std::string base = "_skeleton_backups/hand." + stamp();
    EXPECT_EQ(j(call("PUT", "/api/models3d/skeleton", R"({"path": "Parts/M/hand.glb"})").body).at("backup"),
              Json(base + ".json"));
    // Read between the two edits, because the second backup has to hold the result of the first
    // edit and not the original file.
    const std::string second = read_file(dir / "Parts/M/hand.json");
    EXPECT_EQ(
        j(call("PUT", "/api/models3d/skeleton", R"({"path": "Parts/M/hand.glb", "skin": {"arm": "n"}})").body)
            .at("backup"),
        Json(base + "-2.json"));
    // Another model in another folder, yet the numbering goes on, since backup names carry only
    // the stem.
    EXPECT_EQ(j(call("PUT", "/api/models3d/skeleton", R"({"path": "B/hand.glb"})").body).at("backup"),
              Json(base + "-3.json"));
    EXPECT_EQ(read_file(dir / (base + ".json")), first);
    EXPECT_EQ(read_file(dir / (base + "-2.json")), second);
    EXPECT_EQ(read_file(dir / (base + "-3.json")), R"({"skeleton": {"skin": {"a": "1"}}})");
    // An edit that changes nothing still rewrites the file with an indent of 1.
    EXPECT_EQ(second.substr(0, 3), "{\n ");
}

// A body without a path counts as an unknown model, while a body that is not an object fails
// validation with 422.
TEST_F(Models3d, SkeletonRefusals) {
    EXPECT_EQ(call("PUT", "/api/models3d/skeleton", R"({})").body,
              R"({"detail":"Not found","code":"not_found","params":{}})");
    EXPECT_EQ(call("PUT", "/api/models3d/skeleton", R"({"path": "Bare.glb"})").body,
              R"({"detail":"No metadata","code":"no_metadata","params":{}})");
    EXPECT_EQ(call("PUT", "/api/models3d/skeleton", R"({"path": "link.glb"})").status, 404);
    EXPECT_EQ(call("PUT", "/api/models3d/skeleton", "[1]").status, 422);
    // The refusals must come before any writing, so not even the backup folder may appear.
    EXPECT_FALSE(fs::exists(dir / "_skeleton_backups"));
}

}  // namespace
}  // namespace velmora::projects::testing
