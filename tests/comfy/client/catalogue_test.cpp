// The catalogue and folder caches, uploads, saved workflows, model folders.
#include "comfy/client/fixture.hpp"

namespace velmora::comfy::test {
namespace {

// Cache tests start online: coming online empties the caches.
using Catalogue = EngineTest;

// Turns the fetch into an awaitable without a result, the kind the caller's list holds, and leaves
// the catalogue in `out`, which must outlive the coroutine.
asio::awaitable<void> fetch_object_info(ComfyClient& c, std::shared_ptr<const Json>& out) {
    out = co_await c.object_info();
}

// Both callers start with an empty cache, so the second has to join the fetch of the first instead
// of sending its own.
TEST_F(Catalogue, ConcurrentFirstCallersShareOneFetch) {
    ComfyClient& c = online_client();
    std::shared_ptr<const Json> a, b;
    // The coroutine uses the captures of this temporary lambda. That works because the temporary
    // lives until the whole run() expression has finished.
    run([&]() -> asio::awaitable<void> {
        std::vector<asio::awaitable<void>> callers;
        callers.push_back(fetch_object_info(c, a));
        callers.push_back(fetch_object_info(c, b));
        co_await net::wait_all(std::move(callers));
    }());
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 1u);
    ASSERT_TRUE(a);
    // Compares the pointers, so both callers must hold the very same catalogue and not two equal
    // copies.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->as_object().contains("KSampler"));
}

// Passing true asks the engine again despite a filled cache. The failure reaches the caller as a
// ComfyError, yet the next plain call gets the first catalogue back.
TEST_F(Catalogue, FailedRefreshKeepsTheOlderCatalogue) {
    ComfyClient& c = online_client();
    const auto first = run(c.object_info());
    engine_.set_answer("GET", "/object_info", {500, "{}"});
    EXPECT_THROW(run(c.object_info(true)), ComfyError);
    EXPECT_EQ(run(c.object_info()), first);
    // The two calls are the first fetch and the failed refresh; the last read was served from the
    // cache.
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 2u);
}

// The revision lets a user of the catalogue notice a replacement without comparing contents. It
// changes on a fetch and on clearing, and stays put on a cached read or a failed refresh.
TEST_F(Catalogue, RevisionsFollowEveryReplacement) {
    ComfyClient& c = online_client();
    const auto system = c.system_revision();
    auto catalogue = c.object_info_revision();
    run(c.object_info());
    EXPECT_NE(c.object_info_revision(), catalogue) << "fetched";
    catalogue = c.object_info_revision();
    run(c.object_info());
    EXPECT_EQ(c.object_info_revision(), catalogue) << "served from the cache";
    engine_.set_answer("GET", "/object_info", {500, "{}"});
    EXPECT_THROW(run(c.object_info(true)), ComfyError);
    EXPECT_EQ(c.object_info_revision(), catalogue) << "a failed fetch keeps the catalogue";
    c.clear_object_info();
    EXPECT_NE(c.object_info_revision(), catalogue) << "emptied";
    // Catalogue changes must leave the system revision alone, as the two are counted separately.
    EXPECT_EQ(c.system_revision(), system);

    // This client is never started, so its numbers differ from the moment it is made.
    ComfyClient& other = make_client();
    EXPECT_NE(other.system_revision(), system) << "no two clients share a number";
    EXPECT_NE(other.object_info_revision(), c.object_info_revision());
}

// An empty object is a valid catalogue and counts as cached, so the second read sends nothing.
// After clearing, the next read goes to the engine again and the count becomes 2.
TEST_F(Catalogue, AnyAnswerIsStoredEvenAnEmptyObject) {
    ComfyClient& c = online_client();
    engine_.set_answer("GET", "/object_info", {200, "{}"});
    EXPECT_EQ(*run(c.object_info()), Json(JsonObject{}));
    run(c.object_info());
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 1u);
    c.clear_object_info();
    run(c.object_info());
    EXPECT_EQ(engine_.count_calls("GET", "/object_info"), 2u);
}

// Unlike a catalogue refresh, a failed refresh here throws nothing. An error status and a 200 that
// is not JSON both fall back to the map stored before.
TEST_F(Catalogue, FolderPathsNeverFail) {
    ComfyClient& c = online_client();
    const auto stored = run(c.folder_paths());
    EXPECT_TRUE(stored->contains("checkpoints"));
    // A failed refresh gives the stored map.
    engine_.set_answer("GET", "/internal/folder_paths", {500, "{}"});
    EXPECT_EQ(run(c.folder_paths(true)), stored);
    engine_.set_answer("GET", "/internal/folder_paths", {200, "not json", "text/plain"});
    EXPECT_EQ(run(c.folder_paths(true)), stored);
}

// An empty map is returned but not kept, so the second call asks again and the count is 2. The
// catalogue does the opposite and keeps an empty object.
TEST_F(Catalogue, EmptyOrFailedFolderFetchStoresNothing) {
    ComfyClient& c = online_client();
    engine_.set_answer("GET", "/internal/folder_paths", {200, "{}"});
    EXPECT_TRUE(run(c.folder_paths())->empty());
    EXPECT_TRUE(run(c.folder_paths())->empty());
    EXPECT_EQ(engine_.count_calls("GET", "/internal/folder_paths"), 2u);

    // Nothing is expected to listen at this client's address, so the connection itself fails, and
    // that also ends in an empty map instead of an exception.
    ComfyClient& down = make_client(std::nullopt, fast(), "http://127.0.0.1:1");
    down.start();
    EXPECT_TRUE(run(down.folder_paths())->empty());
}

// The engine's answer to an upload, and the text that should then go into an image input, or
// nothing when the upload has to fail.
struct UploadCase {
    std::string_view name;
    int status;
    std::string answer;
    std::optional<std::string> result;  // nullopt: ComfyError
};

class UploadAnswer : public EngineTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadAnswer, GivesTheImageInputValue) {
    ComfyClient& c = make_client();
    c.start();
    engine_.set_answer("POST", "/upload/image", {GetParam().status, GetParam().answer});
    if (GetParam().result) {
        EXPECT_EQ(run(c.upload_image("bytes", "sent.png")), *GetParam().result);
    } else {
        // Written out instead of EXPECT_THROW because the message is checked too. FAIL() returns
        // from the test and throws nothing, so the handler cannot catch it.
        try {
            run(c.upload_image("bytes", "sent.png"));
            FAIL();
        } catch (const ComfyError& e) {
            // The message is built from the status alone. The 413 case has a body that is not
            // JSON, and reading it would give a different error.
            EXPECT_EQ(e.message(), "Upload failed: HTTP " + std::to_string(GetParam().status));
        }
    }
}

// The value is the subfolder, a slash and the name, with no slash when the subfolder is empty. If
// the answer has no name, the name that was sent takes its place, giving "velmora/sent.png".
INSTANTIATE_TEST_SUITE_P(
    Client, UploadAnswer,
    ::testing::Values(UploadCase{"with_subfolder", 200,
                                 R"({"name": "a.png", "subfolder": "velmora", "type": "input"})",
                                 "velmora/a.png"},
                      UploadCase{"empty_subfolder", 200, R"({"name": "a.png", "subfolder": ""})", "a.png"},
                      UploadCase{"without_name", 200, R"({"subfolder": "velmora"})", "velmora/sent.png"},
                      UploadCase{"too_large", 413, "not even read", std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// Without a third argument the file goes into the "velmora" subfolder; an empty one puts it at the
// top of the input folder.
TEST_F(Catalogue, UploadSendsTheFourPartForm) {
    ComfyClient& c = make_client();
    c.start();
    EXPECT_EQ(run(c.upload_image("\x89PNG data", "in.png")), "velmora/in.png");
    // Uploads overwrite: the same name takes the new bytes.
    EXPECT_EQ(run(c.upload_image("other data", "in.png")), "velmora/in.png");
    EXPECT_EQ(engine_.file("input", "velmora", "in.png"), "other data");
    EXPECT_EQ(run(c.upload_image("x", "in.jpg", "")), "in.jpg");
    // The first upload, still recorded with its own bytes although the second one has since
    // replaced the stored file.
    const standin::Upload& u = engine_.uploads().front();
    EXPECT_EQ(u.filename, "in.png");
    EXPECT_EQ(u.subfolder, "velmora");
    EXPECT_EQ(u.type, "input");
    EXPECT_TRUE(u.overwrite);
    EXPECT_EQ(u.content_type, "image/png");
    EXPECT_EQ(u.data, "\x89PNG data");
    // The third upload is named in.jpg and is still sent as image/png, so the type does not follow
    // the file's extension.
    EXPECT_EQ(engine_.uploads()[2].content_type, "image/png");
}

// Entries may be plain names or records. The extension is matched in any case, backslashes become
// slashes, and facts the engine did not give are null. The text file and the number 5 are dropped.
TEST_F(Catalogue, SavedWorkflowListKeepsJsonFiles) {
    ComfyClient& c = make_client();
    c.start();
    engine_.set_answer("GET", "/api/userdata",
                       {200, R"(["a.json", "B.JSON", "c.txt", {"path": "sub\\d.json", "size": 10}, 5])"});
    EXPECT_EQ(run(c.list_user_workflows()), parse(R"([
        {"path": "a.json", "modified": null, "size": null},
        {"path": "B.JSON", "modified": null, "size": null},
        {"path": "sub/d.json", "modified": null, "size": 10}])"));
    EXPECT_EQ(targets_of("/api/userdata").back(),
              "/api/userdata?dir=workflows&recurse=true&split=false&full_info=true");
    // A null answer is read as an empty list, not as a failure.
    engine_.set_answer("GET", "/api/userdata", {200, "null"});
    EXPECT_TRUE(run(c.list_user_workflows()).empty());
}

// A fresh engine has no workflows folder and answers its listing 404: it has
// no saved workflows. Any other refusal is still one.
TEST_F(Catalogue, AFreshEngineHasNoSavedWorkflows) {
    ComfyClient& c = make_client();
    c.start();
    EXPECT_TRUE(run(c.list_user_workflows()).empty());
    // Just the status differs from the 404 above, and this one must reach the caller.
    engine_.set_answer("GET", "/api/userdata", {500, "boom"});
    EXPECT_THROW(run(c.list_user_workflows()), ComfyError);
}

// The engine keeps these files under "workflows/", while listed paths leave that folder out. A
// listed path can be passed to the reading call as it is.
TEST_F(Catalogue, SavedWorkflowsAreListedAndReadThroughEncodedPaths) {
    engine_.script().userdata["workflows/sub dir/x.json"] = R"({"nodes": [], "name": "x"})";
    engine_.script().userdata["workflows/notes.txt"] = "text";
    ComfyClient& c = make_client();
    c.start();
    const JsonArray listed = run(c.list_user_workflows());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("path"), Json("sub dir/x.json"));
    // The length in bytes of the JSON text stored above.
    EXPECT_EQ(listed[0].at("size"), Json(26));
    EXPECT_EQ(run(c.read_user_workflow("sub dir/x.json")), parse(R"({"nodes": [], "name": "x"})"));
    // The slashes are encoded along with the space, so the whole path travels as one segment of
    // the URL.
    EXPECT_EQ(targets_of("/api/userdata").back(), "/api/userdata/workflows%2Fsub%20dir%2Fx.json");
    try {
        run(c.read_user_workflow("gone.json"));
        FAIL();
    } catch (const ComfyError& e) {
        EXPECT_EQ(e.message(), "GET /api/userdata/workflows%2Fgone.json -> HTTP 404");
    }
}

// The byte 0xFF never occurs in UTF-8, while the quotes around it would otherwise make a complete
// JSON string.
TEST_F(Catalogue, SavedWorkflowThatIsNotUtf8FailsToDecode) {
    engine_.script().userdata["workflows/bad.json"] = "\"\xff\"";
    ComfyClient& c = make_client();
    c.start();
    try {
        run(c.read_user_workflow("bad.json"));
        FAIL();
    } catch (const ComfyError&) {
        FAIL() << "a decoding failure is not the engine's";
    } catch (const std::runtime_error&) {
    }
}

// A folder the engine does not know gives an empty list. An engine that cannot be reached throws
// the HTTP client's own error, where folder_paths() would have returned an empty map.
TEST_F(Catalogue, ModelsOfAFolder) {
    ComfyClient& c = make_client();
    c.start();
    EXPECT_EQ(run(c.models("loras")), parse(R"(["detail_tweaker.safetensors"])"));
    EXPECT_EQ(run(c.models("unknown")), Json(JsonArray{}));
    ComfyClient& down = make_client(std::nullopt, fast(), "http://127.0.0.1:1");
    down.start();
    EXPECT_THROW(run(down.models("loras")), net::HttpClientError);
}

}  // namespace
}  // namespace velmora::comfy::test
