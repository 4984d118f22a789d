// The download-control routes: cancel and clear on the queue, every refusal
// of resume-part and delete-part, and deletion of leftovers on disk.
#include "routes_fixture.hpp"

namespace velmora::catalog::test {
namespace {

// Drives the queue's cancel, clear, resume-part and delete-part routes over HTTP and checks the
// answer, `state.downloads` or the disk afterwards. The fixture has already shut the queue down,
// so an entry keeps the status a route gave it and no transfer races with the checks. Tests that
// need the engine's folders lay out the map and files first and call `connect()` before the
// request. Leaving `connect()` out is itself a case: a leftover that exists on disk is then not
// found.
class DownloadRoutes : public CatalogRoutesTest {
protected:
    // Statuses by key, in list order.
    std::vector<std::pair<std::string, std::string>> statuses(const Json& answer) {
        // A list of pairs keeps order and duplicates, so an extra or reordered entry fails the
        // comparison.
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& d : answer.at("downloads").as_array())
            out.emplace_back(d.at("key").as_string(), d.at("status").as_string());
        return out;
    }
    // Goes through the styles route, so the entries are ones a route really made. DARK is named
    // first, which is the order the expected lists rely on.
    void queue_two() {
        ok("POST", "/api/catalog/styles",
           R"({"preset": "krea2-turbo", "names": ["krea2_darkbrush.safetensors", "krea2_neondrip.safetensors"]})");
    }
};

const std::string DARK = "loras/krea2_darkbrush.safetensors";
const std::string NEON = "loras/krea2_neondrip.safetensors";

TEST_F(DownloadRoutes, CancelOneAllAndUnknown) {
    queue_two();
    using S = std::vector<std::pair<std::string, std::string>>;
    // An unknown key is no error: the answer is 200 with the list unchanged.
    EXPECT_EQ(statuses(ok("POST", "/api/downloads/cancel", R"({"key": "loras/unknown"})")),
              (S{{DARK, "queued"}, {NEON, "queued"}}));
    // A cancelled entry stays in the list with its error text; only clear drops it.
    const Json one = ok("POST", "/api/downloads/cancel", R"({"key": ")" + DARK + R"("})");
    EXPECT_EQ(statuses(one), (S{{DARK, "cancelled"}, {NEON, "queued"}}));
    EXPECT_EQ(one.at("downloads").at(0).at("error"), "Отменено");
    // A missing, null or empty key each means "cancel everything".
    for (const char* unset : {R"({})", R"({"key": null})", R"({"key": ""})"}) {
        // The pass before left both entries cancelled, so they are queued again. The answer still
        // has exactly two rows, so a cancelled key that is queued again gets no second entry.
        queue_two();
        EXPECT_EQ(statuses(ok("POST", "/api/downloads/cancel", unset)),
                  (S{{DARK, "cancelled"}, {NEON, "cancelled"}}))
            << unset;
    }
    // No body at all is refused, while `{}` above cancels the whole queue.
    EXPECT_EQ(call("POST", "/api/downloads/cancel").status, 422) << "the body must be an object";
}

TEST_F(DownloadRoutes, ClearKeepsOnlyActiveEntries) {
    queue_two();
    ok("POST", "/api/downloads/cancel", R"({"key": ")" + DARK + R"("})");
    const Json cleared = ok("POST", "/api/downloads/clear");
    // An assertion, because reading element 0 below needs a non-empty list.
    ASSERT_EQ(cleared.at("downloads").as_array().size(), 1u);
    EXPECT_EQ(cleared.at("downloads").at(0).at("key"), Json(NEON));
}

// One refused request and its exact answer. `name` becomes part of the gtest name, so it may hold
// only letters, digits and underscores, and it must differ from the other cases.
struct Refusal {
    std::string_view name;
    std::string route;
    std::string body;
    int status;
    std::string detail;
};

// Adds only the parameter interface, since DownloadRoutes already derives from `::testing::Test`;
// `TestWithParam` would bring in a second Test base.
class PartRefusals : public DownloadRoutes, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PartRefusals, AnswerAndChangeNothing) {
    set_folders({{"loras", {"models/loras"}}, {"diffusion_models", {"models/dm"}}});
    // The leftover that `loras/../loras/a.safetensors` would resolve to if that key were followed;
    // it must survive each case.
    write_bytes(dir.path() / "models/loras/a.safetensors.part", 3);
    // A directory with a leftover's name: delete-part must answer 404 for it, as for a missing
    // file.
    fs::create_directories(dir.path() / "models/loras/dir.safetensors.part");
    connect();
    const auto r = call("POST", "/api/downloads/" + GetParam().route, GetParam().body);
    EXPECT_EQ(r.status, GetParam().status) << r.body;
    EXPECT_EQ(parse(r.body).at("detail"), Json(GetParam().detail));
    // The queue lives on the server's loop, so it is read there. Zero items shows that a refused
    // resume queued nothing.
    EXPECT_EQ(on_loop([&] { return state.downloads->items.size(); }), 0u);
    EXPECT_TRUE(fs::exists(dir.path() / "models/loras/a.safetensors.part"));
}

const std::string NO_KEY = "key is required";
const std::string BAD = "Bad part key";
const std::string UNKNOWN =
    "Источник для докачки этого файла неизвестен — удалите остаток или скачайте по ссылке заново";

INSTANTIATE_TEST_SUITE_P(
    Downloads, PartRefusals,
    ::testing::Values(
        Refusal{"resume_without_key", "resume-part", "{}", 400, NO_KEY},
        Refusal{"resume_without_slash", "resume-part", R"({"key": "model.safetensors"})", 400, NO_KEY},
        Refusal{"resume_numeric_key", "resume-part", R"({"key": 12})", 400, NO_KEY},
        Refusal{"resume_empty_name", "resume-part", R"({"key": "loras/"})", 404, UNKNOWN},
        Refusal{"resume_custom_file", "resume-part", R"({"key": "loras/a.safetensors"})", 404, UNKNOWN},
        Refusal{"resume_folder_case_differs", "resume-part",
                R"({"key": "Loras/krea2_darkbrush.safetensors"})", 404, UNKNOWN},
        Refusal{"resume_list_key", "resume-part", R"({"key": ["loras/krea2_darkbrush.safetensors"]})", 404,
                UNKNOWN},
        Refusal{"resume_gated_without_token", "resume-part",
                R"({"key": "diffusion_models/flux3-image-klein-bf16.safetensors"})", 422,
                "Нужен токен Hugging Face в настройках менеджера моделей"},
        Refusal{"delete_without_key", "delete-part", R"({"key": false})", 400, NO_KEY},
        Refusal{"delete_numeric_key", "delete-part", R"({"key": 3.5})", 400, NO_KEY},
        Refusal{"delete_preprocessors", "delete-part", R"({"key": "preprocessors/a.safetensors"})", 400, BAD},
        Refusal{"delete_folder_case_differs", "delete-part", R"({"key": "LORAS/a.safetensors"})", 400, BAD},
        Refusal{"delete_subfolder", "delete-part", R"({"key": "loras/sub/a.safetensors"})", 400, BAD},
        Refusal{"delete_backslash", "delete-part", R"({"key": "loras/sub\\a.safetensors"})", 400, BAD},
        Refusal{"delete_parent", "delete-part", R"({"key": "loras/..a.safetensors"})", 400, BAD},
        Refusal{"delete_traversal", "delete-part", R"({"key": "loras/../loras/a.safetensors"})", 400, BAD},
        Refusal{"delete_absolute", "delete-part", R"({"key": "loras//tmp/a.safetensors"})", 400, BAD},
        Refusal{"delete_nul", "delete-part", R"({"key": "loras/a.safetensors\u0000"})", 400, BAD},
        Refusal{"delete_control_character", "delete-part", R"({"key": "loras/a.safetensors\n"})", 400, BAD},
        Refusal{"delete_not_found", "delete-part", R"({"key": "loras/b.safetensors"})", 404,
                "Файл .part не найден"},
        Refusal{"delete_directory", "delete-part", R"({"key": "loras/dir.safetensors"})", 404,
                "Файл .part не найден"},
        Refusal{"delete_double_part", "delete-part", R"({"key": "loras/a.safetensors.part"})", 404,
                "Файл .part не найден"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file name matches in any case and the entry takes the catalog's spelling, while the folder
// must match exactly, as `resume_folder_case_differs` shows.
TEST_F(DownloadRoutes, ResumeQueuesTheCatalogFile) {
    connect();
    const Json a =
        ok("POST", "/api/downloads/resume-part", R"({"key": "loras/KREA2_DarkBrush.safetensors"})");
    ASSERT_EQ(a.at("downloads").as_array().size(), 1u);
    const Json& d = a.at("downloads").at(0);
    EXPECT_EQ(d.at("key"), Json(DARK));
    EXPECT_EQ(d.at("group"), "resume");
    EXPECT_EQ(d.at("total"), 470000000);
    // Compares the whole answer, so a repeat may neither add an entry nor alter the first.
    EXPECT_EQ(ok("POST", "/api/downloads/resume-part", R"({"key": ")" + DARK + R"("})"), a)
        << "a queued key is not queued again";

    // The same request gets 422 in the refusals above; the token is the only difference.
    state.settings->hf_token = "hf_x";
    const Json gated = ok("POST", "/api/downloads/resume-part",
                          R"({"key": "diffusion_models/flux3-image-klein-bf16.safetensors"})");
    EXPECT_EQ(gated.at("downloads").as_array().size(), 2u);
}

// A key names a folder, not a directory, so with two directories mapped to `loras` one request
// removes the leftover from both.
TEST_F(DownloadRoutes, DeleteRemovesEveryCopyAndNothingElse) {
    set_folders({{"loras", {"models/loras", "models/more"}}});
    const fs::path root = dir.path() / "models";
    write_bytes(root / "loras/a.safetensors.part", 3);
    write_bytes(root / "more/a.safetensors.part", 4);
    // The finished file shares the key's name and must stay.
    write_bytes(root / "loras/a.safetensors", 5);
    connect();
    EXPECT_EQ(ok("POST", "/api/downloads/delete-part", R"({"key": "loras/a.safetensors"})"),
              Json(JsonObject{{"ok", true}}));
    EXPECT_FALSE(fs::exists(root / "loras/a.safetensors.part"));
    EXPECT_FALSE(fs::exists(root / "more/a.safetensors.part"));
    EXPECT_TRUE(fs::exists(root / "loras/a.safetensors"));
    EXPECT_EQ(call("POST", "/api/downloads/delete-part", R"({"key": "loras/a.safetensors"})").status, 404);
}

// C file calls stop at a NUL, so `model.safetensors\0.part` would reach them as
// `model.safetensors`, the finished model. The key has to be refused before it becomes a path.
TEST_F(DownloadRoutes, NulKeyLeavesTheModelBesideIt) {
    set_folders({{"loras", {"models/loras"}}});
    const fs::path model = dir.path() / "models/loras/model.safetensors";
    write_bytes(model, 7);
    connect();
    const auto r = call("POST", "/api/downloads/delete-part", R"({"key": "loras/model.safetensors\u0000"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(fs::exists(model));
}

// Leaves out `connect()` on purpose: the folder map is scripted but the client never reads it, so
// the leftover has no known directory and stays.
TEST_F(DownloadRoutes, DeleteWhileOfflineFindsNothing) {
    set_folders({{"loras", {"models/loras"}}});
    write_bytes(dir.path() / "models/loras/a.safetensors.part", 3);
    const auto r = call("POST", "/api/downloads/delete-part", R"({"key": "loras/a.safetensors"})");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(fs::exists(dir.path() / "models/loras/a.safetensors.part"));
}

}  // namespace
}  // namespace velmora::catalog::test
