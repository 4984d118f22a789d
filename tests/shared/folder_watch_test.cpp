/*
 * Checks that a folder watch tells which entries of its folder have changed since the last look.
 * look() drains the watch into a set, so several events for one name count once, and turns a
 * failed take into nullopt. The parameterised test applies one change to a watched folder and
 * compares the names; the two tests after it cover a folder that is absent and one that has been
 * replaced.
 */
#include "store_fixture.hpp"

#include "shared/folder_watch.hpp"

#include <functional>
#include <set>

namespace velmora::shared::testing {
namespace {

// The names one look reports, or nullopt when it cannot tell them.
std::optional<std::set<std::string>> look(FolderWatch& w) {
    std::set<std::string> names;
    // Names gathered before a failed take are dropped: a partial list must not pass for the whole
    // change.
    if (!w.take([&](std::string_view n) { names.emplace(n); })) return std::nullopt;
    return names;
}

struct ChangeCase {
    std::string_view name;
    std::function<void(const fs::path&)> change;
    std::set<std::string> reported;
};

class Changes : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Changes, AreReportedByName) {
    TempDir tmp;
    write_file(tmp.path() / "a.json", "1");
    // Made before the watch begins, so the later write adds no entry to the watched folder itself.
    write_file(tmp.path() / "sub" / "deep.json", "1");
    FolderWatch w(tmp.path());
    ASSERT_EQ(look(w), std::set<std::string>{});
    GetParam().change(tmp.path());
    EXPECT_EQ(look(w), GetParam().reported);
    EXPECT_EQ(look(w), std::set<std::string>{});  // each change is told once
}

INSTANTIATE_TEST_SUITE_P(
    FolderWatch, Changes,
    ::testing::Values(
        ChangeCase{"write_in_place", [](const fs::path& d) { write_file(d / "a.json", "2"); }, {"a.json"}},
        ChangeCase{"time_only", [](const fs::path& d) { ASSERT_TRUE(set_mtime(d / "a.json", 1e9)); }, {"a.json"}},
        ChangeCase{"created", [](const fs::path& d) { write_file(d / "b.json", "1"); }, {"b.json"}},
        ChangeCase{"removed", [](const fs::path& d) { fs::remove(d / "a.json"); }, {"a.json"}},
        ChangeCase{"renamed_over",
                   [](const fs::path& d) {
                       // Both names are due: the temporary one appears and goes, and a.json gets
                       // new contents by the rename.
                       write_file(d / ".a.tmp", "3");
                       fs::rename(d / ".a.tmp", d / "a.json");
                   },
                   {".a.tmp", "a.json"}},
        // Entries of a sub-folder are its own; the folder is not watched through.
        ChangeCase{"in_a_sub_folder", [](const fs::path& d) { write_file(d / "sub" / "deep.json", "2"); }, {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FolderWatch, AMissingFolderCannotBeTold) {
    TempDir tmp;
    FolderWatch w(tmp.path() / "absent");
    EXPECT_FALSE(look(w));
}

TEST(FolderWatch, AnotherFolderAtThePathEndsTheWatch) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "d";
    fs::create_directories(dir);
    FolderWatch w(dir);
    ASSERT_TRUE(look(w));
    // The parent's rename reaches the folder as no event of its own.
    fs::rename(tmp.path(), tmp.path().string() + ".old");
    // Same path, different folder: the watch was opened on the one that has been moved away.
    fs::create_directories(dir);
    EXPECT_FALSE(look(w));
    fs::remove_all(tmp.path().string() + ".old");
    EXPECT_FALSE(look(w));  // for good
}

}  // namespace
}  // namespace velmora::shared::testing
