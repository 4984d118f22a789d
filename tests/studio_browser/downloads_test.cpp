/*
 * Covers saving browser downloads into a folder and revealing a saved file afterwards.
 * _save_download decodes base64 data, picks a free name and reports the tested failures in its
 * JSON result, while _reveal_download hands a path to one of two callbacks. The reveal tests pass
 * recorders as those callbacks, so no file manager is started.
 */
#include "studio_browser/downloads.hpp"

#include "core/base64.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace velmora::studio_browser {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct NameRow {
    const char* name;
    const char* given;
    const char* saved;
};

// Only the part after the last slash, backslash or drive prefix survives. A run of forbidden or
// control characters becomes one _, so a<<>>b.txt gives a_b.txt. Trailing dots go, and a name with
// nothing left falls back to download.bin.
const NameRow NAME_ROWS[] = {
    {"empty", "", "download.bin"},
    {"dot_dot", "..", "download.bin"},
    {"spaces_and_dots", " . . ", "download.bin"},
    {"last_component", "a/b\\c.png", "c.png"},
    {"drive_prefix", "C:evil.png", "evil.png"},
    {"question_mark", "what?.png", "what_.png"},
    {"one_mark_per_run", "a<<>>b.txt", "a_b.txt"},
    {"control_characters", "a\x01\x02z", "a_z"},
    {"trailing_dot", "report.pdf.", "report.pdf"},
    {"kept_as_is", "фото 1.png", "фото 1.png"},
};

class NameTable : public ::testing::TestWithParam<NameRow> {};

TEST_P(NameTable, CleansTheName) {
    EXPECT_EQ(_download_name(GetParam().given), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Rows, NameTable, ::testing::ValuesIn(NAME_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

std::string saved_name(const fs::path& dir, const std::string& name, const std::string& data = "x") {
    const JsonObject r = _save_download(dir, name, base64_encode(data));
    EXPECT_TRUE(r.at("ok").as_bool()) << dumps(Json(r));
    return std::string(r.at("name").as_string());
}

// The number goes before the last extension only, so archive.tar.gz becomes archive.tar (1).gz, or
// at the end when there is none.
TEST(SaveDownload, NumbersTakenNames) {
    TempDir dir;
    const fs::path d = dir.path() / "Downloads";
    EXPECT_EQ(saved_name(d, "photo.png"), "photo.png");
    EXPECT_EQ(saved_name(d, "photo.png"), "photo (1).png");
    EXPECT_EQ(saved_name(d, "photo.png"), "photo (2).png");
    EXPECT_EQ(saved_name(d, "archive.tar.gz"), "archive.tar.gz");
    EXPECT_EQ(saved_name(d, "archive.tar.gz"), "archive.tar (1).gz");
    EXPECT_EQ(saved_name(d, "notes"), "notes");
    EXPECT_EQ(saved_name(d, "notes"), "notes (1)");
    // A folder occupies a name just as a file does.
    fs::create_directory(d / "pic.png");
    EXPECT_EQ(saved_name(d, "pic.png"), "pic (1).png");
    EXPECT_EQ(testing::read_file(d / "photo (1).png"), "x");
}

TEST(SaveDownload, ResultHasPathAndDecodedSize) {
    TempDir dir;
    const JsonObject empty = _save_download(dir.path(), "e.txt", "");
    EXPECT_EQ(empty.at("size").as_int64(), 0);
    EXPECT_EQ(empty.at("path").as_string(), (dir.path() / "e.txt").string());
    // The line break inside the base64 text is skipped, and size counts the 5 decoded bytes.
    const JsonObject r = _save_download(dir.path(), "a.bin", "aGVs\nbG8=");
    EXPECT_EQ(r.at("size").as_int64(), 5);
    EXPECT_EQ(testing::read_file(dir.path() / "a.bin"), "hello");
}

TEST(SaveDownload, BadPaddingFailsAndWritesNothing) {
    TempDir dir;
    // Seven characters, one short of a multiple of four, because the closing = is missing.
    const JsonObject r = _save_download(dir.path(), "a.bin", "aGVsbG8");
    EXPECT_FALSE(r.at("ok").as_bool());
    EXPECT_EQ(r.at("error").as_string(), "Incorrect padding");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SaveDownload, AllNamesTakenIsAnError) {
    TempDir dir;
    std::ofstream(dir.path() / "f.txt").put('x');
    // Together with f.txt itself this takes 1000 names, after which the save gives up.
    for (int n = 1; n <= 999; ++n) std::ofstream(dir.path() / ("f (" + std::to_string(n) + ").txt")).put('x');
    const JsonObject r = _save_download(dir.path(), "f.txt", base64_encode("new"));
    EXPECT_FALSE(r.at("ok").as_bool());
    EXPECT_EQ(r.at("error").as_string(), "No free file name in Downloads");
}

// Eight threads save different one-digit contents under one name. Eight files with eight distinct
// contents mean that no save overwrote another.
TEST(SaveDownload, OverlappingSavesOfOneNameLoseNothing) {
    TempDir dir;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { _save_download(dir.path(), "same.png", base64_encode(std::to_string(i))); });
    for (auto& t : threads) t.join();
    std::set<std::string> contents;
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().extension(), ".part");
        contents.insert(testing::read_file(e.path()));
        ++files;
    }
    EXPECT_EQ(files, 8);
    EXPECT_EQ(contents.size(), 8u);
}

// Records the paths given to each callback, even when show_works is false. The lambdas hold this,
// so an Opened must outlive them.
struct Opened {
    std::vector<fs::path> shown, folders;
    bool show_works = true;
    FileShower shower() {
        return [this](const fs::path& p) { shown.push_back(p); return show_works; };
    }
    FolderOpener opener() {
        return [this](const fs::path& p) { folders.push_back(p); return true; };
    }
};

TEST(RevealDownload, OpensOnlyInsideTheFolder) {
    TempDir dir;
    const fs::path d = dir.path() / "Downloads";
    fs::create_directories(d / "sub");
    std::ofstream(d / "a.png").put('x');
    std::ofstream(dir.path() / "outside.sh").put('x');
    fs::create_directories(dir.path() / "Downloads2");
    std::ofstream(dir.path() / "Downloads2" / "b.png").put('x');
    fs::create_symlink(dir.path() / "outside.sh", d / "link.sh");

    Opened o;
    EXPECT_TRUE(_reveal_download(d, (d / "a.png").string(), o.shower(), o.opener()));
    EXPECT_EQ(o.shown, std::vector<fs::path>{d / "a.png"});
    // Both paths name missing files and still return true; the opener runs once in all, with d.
    EXPECT_TRUE(_reveal_download(d, (d / "gone.png").string(), o.shower(), o.opener()));
    EXPECT_TRUE(_reveal_download(d, (d / "nofolder" / "x.png").string(), o.shower(), o.opener()));
    EXPECT_EQ(o.folders, std::vector<fs::path>{d});

    // Outside directly, outside through .., a sibling folder whose name merely starts with
    // Downloads, a link pointing outside, a relative path and an empty one. The unchanged counts
    // below show that neither callback ran.
    for (const fs::path& bad : {dir.path() / "outside.sh", d / ".." / "outside.sh", dir.path() / "Downloads2" / "b.png",
                                d / "link.sh", fs::path("relative.png"), fs::path()})
        EXPECT_FALSE(_reveal_download(d, bad.string(), o.shower(), o.opener())) << bad;
    EXPECT_EQ(o.shown.size(), 1u);
    EXPECT_EQ(o.folders.size(), 1u);
}

TEST(RevealDownload, FileManagerMissingOpensTheFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "a.png").put('x');
    Opened o;
    // When the shower returns false, the reveal falls back to opening the folder and still
    // succeeds.
    o.show_works = false;
    EXPECT_TRUE(_reveal_download(dir.path(), (dir.path() / "a.png").string(), o.shower(), o.opener()));
    EXPECT_EQ(o.folders, std::vector<fs::path>{dir.path()});
}

}  // namespace
}  // namespace velmora::studio_browser
