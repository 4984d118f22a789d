// The dataset store on real files: what it loads, what it keeps, its limits,
// a clean-up and its undo, and a kill -9 in the middle of caption writes.
#include "lora/lora_fixture.hpp"

#include "core/log.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace velmora::lora {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// One dataset in a temporary folder of its own. The order of the members matters: dir must exist
// before the initialiser of store opens it, and must outlive store when both are destroyed.
struct Store {
    TempDir dir;
    std::unique_ptr<LoraDataset> store = open();
    // Opens a second store on the same folder, which is how the tests play a restart. The member
    // store keeps what it had in memory, so what was loaded has to be read from the new one.
    std::unique_ptr<LoraDataset> open() { return std::make_unique<LoraDataset>(dir.path()); }
    fs::path root() const { return dir.path() / "lora_dataset"; }
    std::string add(std::uint32_t w = 8, std::uint32_t h = 6, std::string source = "upload") {
        JsonArray added = store->add({store->prepare(picture(w, h), "a.png", source)});
        return id_of(added.at(0));
    }
};

// The texts may hold @ID@ and @FILE@, filled in by the test because the id is known only once the
// picture is stored. In the expected list a comma follows each id, so one picture gives "@ID@,"
// and none gives an empty string.
struct LoadCase {
    std::string_view name;
    std::string file;    // dataset.json
    std::string loaded;  // the images' ids, compact
    bool damaged = false;
};
class DatasetLoad : public ::testing::TestWithParam<LoadCase> {};

// The files of the dataset's folder whose name begins with `prefix`.
std::vector<fs::path> named_like(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
}

TEST_P(DatasetLoad, KeepsGoodPicturesAndPutsADamagedFileAside) {
    set_stderr_logging(false);
    Store s;
    const std::string kept = s.add();
    const std::string file = s.root() / "dataset.json";
    // Each search starts again from the front and ends when no mark is left; it does end, because
    // an id holds no mark itself.
    const auto fill = [&](std::string text) {
        for (auto at = text.find("@FILE@"); at != std::string::npos; at = text.find("@FILE@"))
            text.replace(at, 6, kept + ".png");
        for (auto at = text.find("@ID@"); at != std::string::npos; at = text.find("@ID@"))
            text.replace(at, 4, kept);
        return text;
    };
    const std::string text = fill(GetParam().file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // The file was written behind the first store's back, so only a new store reads it.
    const auto again = s.open();
    set_stderr_logging(true);
    std::string ids;
    for (const Json& rec : again->images()) ids += id_of(rec) + ",";
    EXPECT_EQ(ids, fill(GetParam().loaded));
    const auto aside = named_like(s.root(), "dataset.damaged-");
    // These rows parse and hold a list of images, even where an entry in it is unusable. Such an
    // entry is missing from the loaded images but stays in the file, as loading does not rewrite
    // it.
    if (!GetParam().damaged) {
        EXPECT_EQ(read_file(file), text) << "loading a sound file never writes";
        EXPECT_TRUE(aside.empty());
        EXPECT_TRUE(again->damaged().is_null());
        return;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), text) << "the damaged file is kept as it was";
    EXPECT_EQ(again->damaged().at("kept_as").as_string(), aside[0].filename().string());
    EXPECT_EQ(parse(read_file(file)).at("images").as_array().size(), 1u) << "the rebuilt record is saved";
    // A rebuilt record knows only what the picture can tell: the width is 8 again, the caption
    // starts empty.
    EXPECT_EQ(again->image(kept)->at("caption").as_string(), "");
    EXPECT_EQ(again->image(kept)->at("width").as_int64(), 8);
}

// Damage means that the file as a whole cannot be used: it does not parse, is no object, or its
// images are no list. A bad entry is not damage. One whose picture is gone or whose file name
// holds a path is left out, and a repeated id is loaded once.
INSTANTIATE_TEST_SUITE_P(
    Lora, DatasetLoad,
    ::testing::Values(
        LoadCase{
            "good",
            R"({"settings": {"trigger": "ohwx"}, "images": [{"id": "@ID@", "file": "@FILE@", "caption": "x"}]})",
            "@ID@,"},
        LoadCase{"picture_file_gone", R"({"images": [{"id": "abc", "file": "abc.png"}]})", ""},
        LoadCase{"path_in_file_name", R"({"images": [{"id": "@ID@", "file": "../@FILE@"}]})", ""},
        LoadCase{"repeated_id",
                 R"({"images": [{"id": "@ID@", "file": "@FILE@"}, {"id": "@ID@", "file": "@FILE@"}]})",
                 "@ID@,"},
        LoadCase{"not_json", "{\"images\": ", "@ID@,", true},
        LoadCase{"cut_short", "{\"settings\": {\"name\": \"x\"}, \"images\": [{\"id\": \"@ID@\", \"fi",
                 "@ID@,", true},
        LoadCase{"not_an_object", "[1, 2]", "@ID@,", true},
        LoadCase{"images_not_a_list", R"({"images": {"@ID@": "@FILE@"}})", "@ID@,", true}),
    [](const auto& i) { return std::string(i.param.name); });

// A cut dataset.json, a write, and two more starts: every picture, cleaned
// or not, is still there, its files with it.
TEST(LoraDatasetStore, ADamagedRecordNeverLeadsToADeletion) {
    set_stderr_logging(false);
    Store s;
    const std::string plain = s.add(8, 6);
    const std::string cleaned = s.add(6, 4);
    s.store->replace_cleaned(cleaned, picture(5, 3));
    s.store->set_captions({{plain, "a cat"}, {cleaned, "a dog"}});
    const auto files = files_in(s.root() / "images");
    // Two pictures make three files, since the cleaned one keeps its original beside it.
    ASSERT_EQ(files.size(), 3u);
    const fs::path record = s.root() / "dataset.json";
    const std::string text = read_file(record);
    // Half of a JSON object lacks its closing brace, so the next start must find it damaged.
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);

    auto first = s.open();
    // Saves a setting on top of the rebuilt record. The store is then closed, so the later starts
    // load what this one left on disk.
    first->update_settings(JsonObject{{"name", "Кошки"}}, {"sdxl"});
    first.reset();
    // The store is dropped at once; only the effect of its loading on the files matters.
    s.open();
    const auto last = s.open();
    set_stderr_logging(true);
    EXPECT_EQ(files_in(s.root() / "images"), files);
    EXPECT_EQ(last->size(), 2u);
    // The cleaned copy and its original are paired again although the record was cut: 5 pixels
    // wide now, 6 before the clean-up.
    const auto rec = last->image(cleaned);
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->at("cleaned").as_bool());
    EXPECT_EQ(rec->at("width").as_int64(), 5);
    EXPECT_EQ(rec->at("original").at("width").as_int64(), 6);
    // The caption was in the damaged record only, so the rebuild cannot bring it back.
    EXPECT_EQ(last->image(plain)->at("caption").as_string(), "");
    EXPECT_EQ(last->settings().at("name").as_string(), "Кошки");
    EXPECT_TRUE(last->damaged().is_null()) << "only the start that found the damage tells of it";
    EXPECT_EQ(named_like(s.root(), "dataset.damaged-").size(), 1u);
}

// A record of the list that cannot be used keeps its files from the sweep,
// and a missing dataset.json takes the pictures in again.
TEST(LoraDatasetStore, NoSweepTakesAPictureWhoseRecordCouldNotBeRead) {
    set_stderr_logging(false);
    Store s;
    const std::string id = s.add();
    const fs::path record = s.root() / "dataset.json";
    std::ofstream(record, std::ios::binary | std::ios::trunc)
        << R"({"images": [{"id": "not hex!", "file": ")" + id + R"(.png"}]})";
    // The file is valid JSON with a list, so it is not damaged and nothing is rebuilt: the
    // unusable id just leaves the store empty. The picture that the entry names must stay on disk
    // all the same.
    EXPECT_EQ(s.open()->size(), 0u);
    EXPECT_TRUE(fs::exists(s.root() / "images" / (id + ".png")));
    fs::remove(record);
    const auto again = s.open();
    set_stderr_logging(true);
    ASSERT_EQ(again->size(), 1u);
    // Without any record the picture comes back under the id it had, which its file name still
    // carries.
    EXPECT_EQ(id_of(again->images().at(0)), id);
}

TEST(LoraDatasetStore, APictureIsTakenInAsANewPngAndOutlivesARestart) {
    Store s;
    const std::string id = s.add(10, 7, "library:0123456789ab");
    const auto rec = s.store->image(id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->at("width").as_int64(), 10);
    EXPECT_EQ(rec->at("height").as_int64(), 7);
    EXPECT_EQ(rec->at("source").as_string(), "library:0123456789ab");
    const std::string stored = read_file(*s.store->file(id));
    EXPECT_EQ(stored.find("outside bytes"), std::string::npos) << "the picture was encoded again";
    EXPECT_EQ(image::Image::decode(stored).width(), 10);
    EXPECT_TRUE(fs::is_regular_file(*s.store->thumb(id)));

    s.store->update_settings(JsonObject{{"trigger", " ohwx "}, {"class_word", "cat"}}, {"sdxl"});
    s.store->set_captions({{id, "ohwx, a cat"}});
    const auto again = s.open();
    // The trigger was given as " ohwx " and is stored without the blanks.
    EXPECT_EQ(again->settings().at("trigger").as_string(), "ohwx");
    EXPECT_EQ(again->image(id)->at("caption").as_string(), "ohwx, a cat");
}

// What the trainers read: a picture an earlier version kept as 16-bit grey
// is 8-bit RGB after the next start, its size and record unchanged, also
// when the records are made again from the pictures.
TEST(LoraDatasetStore, AnOlderSixteenBitPictureIsWrittenAgainAsEightBitRgb) {
    for (const bool record_missing : {false, true}) {
        SCOPED_TRACE(record_missing ? "dataset.json missing" : "dataset.json kept");
        Store s;
        const std::string id = s.add(8, 6);
        image::testing::PngSpec spec;
        spec.width = 8;
        spec.height = 6;
        spec.color_type = 0;
        spec.bit_depth = 16;
        // Replaces the stored picture directly on disk. The size stays 8 by 6, so the record still
        // fits the file and only the pixel format is old.
        std::ofstream(*s.store->file(id), std::ios::binary | std::ios::trunc) << image::testing::png(spec);
        if (record_missing) fs::remove(s.root() / "dataset.json");
        set_stderr_logging(false);
        const auto again = s.open();
        set_stderr_logging(true);
        const auto header = image::read_png_header(read_file(*again->file(id)));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->bit_depth, 8);
        EXPECT_EQ(header->color_type, image::PNG_RGB);
        EXPECT_EQ(header->width, 8u);
        EXPECT_EQ(again->image(id)->at("width").as_int64(), 8);
    }
}

TEST(LoraDatasetStore, LeftoversOfACutWriteAreSweptAtLoad) {
    Store s;
    const std::string id = s.add();
    // The record is sound and names neither of these files, which is what lets the next start
    // remove them. A sweep over a record it could not read would take real pictures too.
    std::ofstream(s.root() / "images" / "deadbeef.png") << "half";
    std::ofstream(s.root() / "thumbs" / "deadbeef.webp") << "half";
    s.open();
    EXPECT_EQ(files_in(s.root() / "images"), std::set<std::string>{id + ".png"});
    EXPECT_EQ(files_in(s.root() / "thumbs"), std::set<std::string>{id + ".webp"});
}

TEST(LoraDatasetStore, LimitsAreRefusedBeforeAnythingChanges) {
    Store s;
    const std::string id = s.add();
    // Gives the kind of the LoraError that a call throws, or -1 when it throws nothing. An
    // exception of another type is not caught and fails the test.
    const auto kind_of = [](auto fn) {
        try {
            fn();
        } catch (const LoraError& e) {
            return static_cast<int>(e.kind);
        }
        return -1;
    };
    using K = LoraError::Kind;
    // One picture is stored already, so MAX_IMAGES more is one too many, while MAX_IMAGES - 1 just
    // fills the dataset.
    EXPECT_EQ(kind_of([&] { s.store->check_room(MAX_IMAGES); }), static_cast<int>(K::too_many_images));
    EXPECT_EQ(kind_of([&] { s.store->check_room(MAX_IMAGES - 1); }), -1);
    EXPECT_EQ(kind_of([&] { s.store->prepare(std::string(MAX_IMAGE_BYTES + 1, 'x'), "big.png", "upload"); }),
              static_cast<int>(K::image_too_large));
    EXPECT_EQ(kind_of([&] { s.store->prepare("not a picture", "notes.txt", "upload"); }),
              static_cast<int>(K::not_an_image));
    // A batch with one caption over the limit writes none of them.
    std::string long_caption;
    // The <= makes this MAX_CAPTION_CHARS + 1 letters, one past the limit. Each takes two bytes in
    // UTF-8, so the length in bytes is twice that.
    for (std::size_t i = 0; i <= MAX_CAPTION_CHARS; ++i) long_caption += "я";
    // The first id is good and only the second is unknown. Were captions written while the batch
    // is still being checked, "short" could stay behind; the empty caption expected further down
    // rules that out.
    EXPECT_EQ(kind_of([&] {
                  s.store->set_captions({{id, "short"}, {"zzz", "x"}});
              }),
              static_cast<int>(K::unknown_image));
    EXPECT_EQ(kind_of([&] {
                  s.store->set_captions({{id, long_caption}});
              }),
              static_cast<int>(K::caption_too_long));
    EXPECT_EQ(s.store->image(id)->at("caption").as_string(), "");
    EXPECT_EQ(kind_of([&] {
                  s.store->update_settings(JsonObject{{"trigger", "a/b"}}, {"sdxl"});
              }),
              static_cast<int>(K::bad_setting));
    EXPECT_EQ(kind_of([&] {
                  s.store->update_settings(JsonObject{{"family", "nope"}}, {"sdxl"});
              }),
              static_cast<int>(K::unknown_family));
    // The refused pictures left no file behind either.
    EXPECT_EQ(files_in(s.root() / "images"), std::set<std::string>{id + ".png"});
}

TEST(LoraDatasetStore, ACleanUpKeepsTheFirstOriginalForTheUndo) {
    Store s;
    const std::string id = s.add(8, 6);
    const std::string before = read_file(*s.store->file(id));
    s.store->replace_cleaned(id, picture(4, 3));
    // The second clean-up replaces the first cleaned copy but not the kept original, so the undo
    // leads back to the 8 by 6 picture and not to the 4 by 3 one.
    const JsonObject twice = s.store->replace_cleaned(id, picture(5, 3));
    EXPECT_TRUE(twice.at("cleaned").as_bool());
    EXPECT_EQ(twice.at("width").as_int64(), 5);
    EXPECT_EQ(read_file(*s.store->original(id)), before);
    EXPECT_EQ(files_in(s.root() / "images").size(), 2u) << "the first cleaned copy is gone";

    const auto undone = s.store->undo_clean(id);
    ASSERT_TRUE(undone);
    EXPECT_FALSE(undone->at("cleaned").as_bool());
    EXPECT_EQ(undone->at("width").as_int64(), 8);
    // The bytes are the same as before, so the undo brings back the original file itself, not a
    // new encoding of it.
    EXPECT_EQ(read_file(*s.store->file(id)), before);
    EXPECT_EQ(files_in(s.root() / "images"), std::set<std::string>{id + ".png"});
    // With the original back in place there is nothing more to undo, and the result is empty.
    EXPECT_FALSE(s.store->undo_clean(id));
}

// A child process writes captions one after another and reports each one
// written; it is killed with SIGKILL at some point of a write. The file it
// leaves must parse, and hold at least every caption reported.
TEST(LoraDatasetStore, AKillDuringCaptionWritesLosesNothingReported) {
    Store s;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(s.add());
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must not leave this block, or two processes would run the rest of the test. It
    // ends by the kill or by _exit(), and neither runs the destructors of objects copied by the
    // fork, such as the temporary folder's.
    if (child == 0) {
        close(pipe_fd[0]);
        LoraDataset writer(s.dir.path());
        for (int n = 1;; ++n) {
            std::map<std::string, std::string> batch;
            // All pictures get the same number in a batch, so one reported number speaks for each
            // of their captions.
            for (const auto& id : ids) batch[id] = "caption " + std::to_string(n);
            writer.set_captions(batch);
            // The report is sent only after set_captions() has returned. Sent earlier, it could
            // name a batch that the kill kept from being written.
            const std::string line = std::to_string(n) + "\n";
            if (write(pipe_fd[1], line.data(), line.size()) < 0) _exit(1);
        }
    }
    // While the parent holds its own write end open, read() would wait forever for a child that
    // died early. With it closed, read() returns 0 and the assertion below fails.
    close(pipe_fd[1]);
    // Read a few reports, then kill while the child is writing the next ones.
    std::string seen;
    char buf[64];
    int reported = 0;
    while (reported < 25) {
        const ssize_t n = read(pipe_fd[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        seen.append(buf, static_cast<std::size_t>(n));
        // A read may bring several reports or a part of one, so the complete lines are counted
        // over all the text seen. The child counts from 1, which makes the number of lines the
        // last number reported.
        reported = static_cast<int>(std::count(seen.begin(), seen.end(), '\n'));
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so no write can still be under way when the file is
    // read.
    waitpid(child, &status, 0);
    close(pipe_fd[0]);
    const std::string text = read_file(s.root() / "dataset.json");
    ASSERT_NO_THROW(parse(text)) << "no partial file";
    const auto again = s.open();
    for (const auto& id : ids) {
        const std::string caption(again->image(id)->at("caption").as_string());
        ASSERT_TRUE(caption.starts_with("caption ")) << caption;
        // The child may have got further between the last read and the kill, so a higher number is
        // fine: with 25 reported, "caption 27" passes and "caption 24" is a loss. The 8 skips
        // "caption " with its blank.
        EXPECT_GE(std::stoi(caption.substr(8)), reported);
    }
}

}  // namespace
}  // namespace velmora::lora
