// Deleting, listing, restoring and purging trashed projects, and the expiry.
#include "fixture.hpp"

#include "core/atomic_write.hpp"

namespace velmora::projects::testing {
namespace {

constexpr double DAY = 86400.0;

// The two file checks below are not opposites: both are false when only some of a project's files
// are left. A purge or restore that stops half way therefore fails whichever one the test asks
// for.
class Trash : public ProjectsTest {
protected:
    // Two projects, each with a canvas, a texture document and pictures.
    void two_projects() {
        stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa", "created": 1, "modified": 1},
                   {"id": "bb", "name": "B", "doc": "canvas~bb", "created": 1, "modified": 1}])");
        // The stored list names only the canvas document. The other files are tied to the project
        // just by the id inside their names, such as uv~aa~h and w_aa_h.png, so a purge has to
        // work them out.
        for (const char* p : {"aa", "bb"}) {
            paint(std::string("canvas~") + p, {"t1", "t2"});
            paint(std::string("uv~") + p + "~h", {"u"});
            write_file(thumb(std::string(p) + ".png"), "png");
            write_file(thumb(std::string("w_") + p + "_h.png"), "png");
        }
    }
    bool project_files(const std::string& p) {
        return has_doc("canvas~" + p) && has_doc("uv~" + p + "~h") && fs::exists(thumb(p + ".png")) &&
               fs::exists(thumb("w_" + p + "_h.png")) && fs::exists(store->_tile_path("canvas~" + p + ":t1"));
    }
    bool no_project_files(const std::string& p) {
        return !has_doc("canvas~" + p) && !has_doc("uv~" + p + "~h") && !fs::exists(thumb(p + ".png")) &&
               !fs::exists(thumb("w_" + p + "_h.png")) &&
               !fs::exists(store->_tile_path("canvas~" + p + ":t1"));
    }
};

TEST_F(Trash, DeletingTheOnlyProjectLeavesAFreshOne) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    // The list must not end up empty, so deleting the last project also creates a new one.
    projects->delete_("aa");
    const JsonArray l = stored_list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].at("name"), "Project 1");
    // The fresh id is not known beforehand, so the doc is checked against the id stored beside it.
    EXPECT_EQ(l[0].at("doc"), Json("canvas~" + std::string(l[0].at("id").as_string())));
    const JsonArray t = stored_trash();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].at("id"), "aa");
    EXPECT_EQ(t[0].at("deleted_at"), Json(now.load()));
}

TEST_F(Trash, ANewerDeletionReplacesTheOlderEntry) {
    stored(
        R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}, {"id": "bb", "name": "B", "doc": "canvas~bb"}])");
    // Both entries are ten seconds old, far inside the term, so neither can vanish by expiry. If
    // the old aa entry goes, the new deletion replaced it.
    atomic_write_json(projects->trash_file,
                      j("[{\"id\": \"aa\", \"deleted_at\": " + std::to_string(now - 10) +
                        "}, {\"id\": \"cc\", \"deleted_at\": " + std::to_string(now - 10) + "}]"));
    projects->delete_("aa");
    const JsonArray t = stored_trash();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].at("id"), "cc");
    EXPECT_EQ(t[1].at("id"), "aa");
    // The planted aa entry had no name, so the name proves that this is the new entry. It also
    // moved behind cc instead of taking the old place.
    EXPECT_EQ(t[1].at("name"), "A");
}

struct DaysCase {
    std::string_view name;
    // Seconds on the test clock between the deletion and the listing.
    double age;
    int days_left;  // 0: expired and purged
};
class DaysLeft : public Trash, public ::testing::WithParamInterface<DaysCase> {};
TEST_P(DaysLeft, CountsWholeDays) {
    two_projects();
    projects->delete_("aa");
    // The test clock is moved by hand, so no case has to wait.
    now = now + GetParam().age;
    const JsonArray l = projects->list_trash();
    // Zero marks an entry that is missing from the listing, not a value found in it. Expiry runs
    // before the list is returned and takes the files along.
    if (GetParam().days_left == 0) {
        EXPECT_TRUE(l.empty());
        EXPECT_TRUE(no_project_files("aa"));
    } else {
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].at("days_left"), GetParam().days_left);
        EXPECT_TRUE(project_files("aa"));
    }
    EXPECT_TRUE(project_files("bb"));
}
// A started day counts as a whole one. With a term of fourteen days, an age of one second leaves
// 1209599 seconds, a little under 14 days, and gives 14. At 13 days exactly one day is left, which
// gives 1, and a second earlier the rest is just over a day and gives 2. Reaching the full term
// already counts as expired.
INSTANTIATE_TEST_SUITE_P(Trash, DaysLeft,
                         ::testing::Values(DaysCase{"just_deleted", 1, 14},
                                           DaysCase{"thirteen_days_less_a_second", 13 * DAY - 1, 2},
                                           DaysCase{"thirteen_days", 13 * DAY, 1},
                                           DaysCase{"a_second_before_expiry", TRASH_TTL_SEC - 1, 1},
                                           DaysCase{"exactly_expired", TRASH_TTL_SEC, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Trash, ExpiryRunsOnEveryListingAndAtStart) {
    two_projects();
    projects->delete_("aa");
    now = now + TRASH_TTL_SEC;
    // The call is made for its side effect: listing the live projects also purges the expired
    // trash.
    projects->list();
    EXPECT_TRUE(stored_trash().empty());
    EXPECT_TRUE(no_project_files("aa"));
    EXPECT_TRUE(project_files("bb"));
}

TEST_F(Trash, EntriesWithoutATimeExpireAtOnce) {
    atomic_write_json(projects->trash_file,
                      j(R"([{"id": "x", "doc": "canvas~x"}, {"id": "y", "deleted_at": null}])"));
    // A second object over the same folder plays a restart. Nothing else is called on it, so its
    // constructor alone must purge. A missing time and a null one are treated alike, and y has no
    // doc either.
    Projects again(root(), *store);
    EXPECT_TRUE(stored_trash().empty());
}

TEST_F(Trash, EmptyTrash) {
    EXPECT_EQ(projects->purge_expired_trash(), 0);
    // This has to be checked before purge_trash below. Expiry writes nothing when there is nothing
    // to expire, while a purge on request writes an empty list even then.
    EXPECT_FALSE(fs::exists(projects->trash_file));
    EXPECT_TRUE(projects->list_trash().empty());
    EXPECT_EQ(projects->purge_trash(), 0);
    EXPECT_EQ(read_file(projects->trash_file), "[]");
}

TEST_F(Trash, PurgingOneEntryRemovesOnlyItsFiles) {
    two_projects();
    projects->delete_("aa");
    // With both deleted, neither id is in the live list any more, so no file is kept for a live
    // project's sake.
    projects->delete_("bb");
    EXPECT_EQ(projects->purge_trash(std::string_view("aa")), 1);
    EXPECT_TRUE(no_project_files("aa"));
    EXPECT_TRUE(project_files("bb"));
    ASSERT_EQ(stored_trash().size(), 1u);
    // The entry went with the first purge, so the same id is now unknown. Without an id the next
    // call empties the rest.
    EXPECT_THROW(projects->purge_trash(std::string_view("aa")), NotFoundError);
    EXPECT_EQ(projects->purge_trash(), 1);
    EXPECT_TRUE(no_project_files("bb"));
}

TEST_F(Trash, RestoreBringsTheProjectBack) {
    two_projects();
    projects->delete_("aa");
    // A minute passes so that the new modified time differs from both the stored 1 and the time of
    // deletion.
    now = now + 60;
    const JsonObject r = projects->restore_trash("aa");
    EXPECT_FALSE(r.contains("deleted_at"));
    EXPECT_EQ(r.at("modified"), Json(now.load()));
    EXPECT_EQ(r.at("created"), 1);
    EXPECT_TRUE(r.at("thumb").is_double());
    // The project stood first before and comes back at the end of the list.
    EXPECT_EQ(stored_list().back().at("id"), "aa");
    EXPECT_TRUE(stored_trash().empty());
    EXPECT_TRUE(project_files("aa"));
    EXPECT_THROW(projects->restore_trash("aa"), NotFoundError);
}

TEST_F(Trash, RestoringALiveIdDropsTheEntryOnly) {
    two_projects();
    atomic_write_json(projects->trash_file,
                      j("[{\"id\": \"aa\", \"doc\": \"canvas~aa\", \"name\": \"Old\", \"deleted_at\": " +
                        std::to_string(now.load()) + "}]"));
    // The raw text is kept, so even a changed order or a new modified time in the live list would
    // show.
    const std::string before = read_file(projects->file);
    // The answer is the trashed record, named Old, not the live one, named A.
    EXPECT_EQ(projects->restore_trash("aa").at("name"), "Old");
    EXPECT_EQ(read_file(projects->file), before);
    EXPECT_TRUE(stored_trash().empty());
}

TEST_F(Trash, PurgeKeepsTheFilesOfALiveProject) {
    // A delete or restore cut short between its two writes leaves the
    // project both live and trashed.
    two_projects();
    atomic_write_json(
        projects->trash_file,
        j(R"([{"id": "aa", "doc": "canvas~aa", "deleted_at": 1}, {"id": "zz", "doc": "canvas~bb", "deleted_at": 1}])"));
    // Both entries count as purged although no file may go: aa is live under its own id, and zz
    // names a document that belongs to bb.
    EXPECT_EQ(projects->purge_expired_trash(), 2);
    EXPECT_TRUE(project_files("aa"));
    EXPECT_TRUE(project_files("bb"));  // named by the live project bb
    EXPECT_TRUE(stored_trash().empty());
}

TEST_F(Trash, AFailedSecondWriteLosesNoProject) {
    two_projects();
    int renames = 0;
    velmora::detail::set_rename_for_test(
        [&](const fs::path& from, const fs::path& to) -> std::error_code {
            // The first rename goes through and the second fails, which stops the deletion between
            // its two writes. Later renames work again.
            if (++renames == 2) return std::make_error_code(std::errc::io_error);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        },
        [](double) {});
    EXPECT_ANY_THROW(projects->delete_("aa"));
    // The hook holds a reference to the local counter, so it must be gone before the test ends.
    // The purge below also needs working renames.
    velmora::detail::set_rename_for_test({}, {});
    const JsonArray l = stored_list();
    const JsonArray t = stored_trash();
    const bool live = std::any_of(l.begin(), l.end(), [](const Json& p) { return p.at("id") == "aa"; });
    // Being in both lists is accepted; being in neither would lose the project.
    EXPECT_TRUE(live || (t.size() == 1 && t[0].at("id") == "aa"));
    // Whatever the next purge does, the project keeps its files.
    projects->purge_trash();
    // An entry that is in the trash alone would lose its files in that purge. Together with the
    // check above, this demands that aa is still live after the failure.
    EXPECT_TRUE(project_files("aa"));
}

TEST_F(Trash, DamagedTrashIsSetAsideBeforeItIsReplaced) {
    stored(
        R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}, {"id": "bb", "name": "B", "doc": "canvas~bb"}])");
    // The text breaks off inside the first entry, so it cannot be parsed.
    write_file(projects->trash_file, "[{\"id\": \"old\"");
    EXPECT_TRUE(projects->list_trash().empty());
    EXPECT_EQ(read_file(projects->trash_file), "[{\"id\": \"old\"");  // reading never repairs
    projects->delete_("aa");
    EXPECT_EQ(stored_trash().size(), 1u);
    int aside = 0;
    // The name has a part before ".bad" that the test does not know, so the folder is searched.
    for (const auto& e : fs::directory_iterator(root()))
        if (e.path().filename().string().starts_with("projects_trash.json.") &&
            e.path().extension() == ".bad") {
            ++aside;
            EXPECT_EQ(read_file(e.path()), "[{\"id\": \"old\"");
        }
    EXPECT_EQ(aside, 1);
}

TEST_F(Trash, PurgeMatchesWorkPicturesLiterally) {
    stored(R"([{"id": "aa", "name": "A", "doc": "canvas~aa"}])");
    write_file(thumb("w_x_1.png"), "png");
    write_file(thumb("w_xy_1.png"), "png");
    atomic_write_json(projects->trash_file,
                      j(R"([{"id": "x", "doc": "canvas~x"}, {"id": "*", "doc": "canvas~q"}])"));
    // Read as a pattern, the id "*" would match both pictures, and a bare prefix w_x would also
    // catch w_xy_1.png. The id has to be followed by its underscore to match.
    EXPECT_EQ(projects->purge_trash(), 2);
    EXPECT_FALSE(fs::exists(thumb("w_x_1.png")));
    EXPECT_TRUE(fs::exists(thumb("w_xy_1.png")));
}

}  // namespace
}  // namespace velmora::projects::testing
