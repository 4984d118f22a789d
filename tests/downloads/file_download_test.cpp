/*
 * Runs single file transfers against the fake hub and checks what is requested, what ends up on
 * disk and what the download record says. A table row describes the starting state, how the hub
 * behaves and the expected result. The test body sets up the hub file, destination, partial file
 * and free space in that order, calls the download coroutine directly and then compares the
 * requests and files. The rows cover skipping a present file, resuming, refused ranges, access
 * errors, full disks and checksums.
 */
#include "downloads/fixture.hpp"

#include "core/file_digest.hpp"
#include "net/http_client.hpp"

namespace velmora::downloads::test {
namespace {

constexpr std::size_t BODY = 1000;

struct FileCase {
    std::string_view name;
    std::int64_t catalog_size = BODY;
    std::optional<std::int64_t> dest_size = std::nullopt;  // an existing destination of this size (sparse)
    std::optional<std::string> part = std::nullopt;        // an existing partial file
    // Alters the hub's answer for this row, such as its status, its length header or its range
    // support.
    std::function<void(HubFile&)> script = [](HubFile&) {};
    // The default is far above any need here. With 999 bytes free, the 1000-byte body is refused
    // before a request if the catalog gives the size, but only after one GET if the catalog size
    // is 0.
    std::uint64_t free = 1ull << 50;
    // With a pin, matching size is not enough to keep a present file: a 1000-byte destination with
    // other content is fetched again.
    std::optional<std::string> sha256 = std::nullopt;
    std::string path = "/m/model.safetensors";
    // Expected:
    std::string error = {};       // empty: the download succeeds
    std::size_t gets = 1;         // GET requests made
    // An empty list skips the comparison. A partial file of 300 bytes asks for bytes=300-. If the
    // answer starts elsewhere, or a 416 shows that the partial file does not match the total, a
    // second GET without a range starts over.
    std::vector<std::string> ranges = {};  // Range of each GET ("" for none)
    // For a present file this is its size on disk, not the catalog size; without any known length
    // it stays 0.
    std::int64_t total = BODY;    // dl.total afterwards (success only)
    bool downloaded = true;       // the destination holds the served body
    // Left unset, it demands that no partial file remains, even after an error: a body that fails
    // its checksum must be removed, or the next run would resume from it.
    std::optional<std::size_t> part_left = std::nullopt;  // size of the partial file left behind
};

// Uses WithParamInterface because DownloadsTest already derives from Test, which TestWithParam
// would bring in a second time.
class FileDownload : public DownloadsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileDownload, Transfers) {
    const FileCase& c = GetParam();
    const std::string body = pattern_bytes(BODY);
    HubFile hf{.body = body};
    c.script(hf);
    // Stores a copy, so the row's script has to run before this.
    hub_.files[c.path] = hf;
    const fs::path dest = fs::path(models("checkpoints")) / "model.safetensors";
    fs::create_directories(dest.parent_path());
    if (c.dest_size) {
        std::ofstream(dest, std::ios::binary).put('x');
        // Growing a one-byte file sets a size near a gigabyte without writing that much data. The
        // temporary stream above is closed at the end of its statement, so its byte is on disk
        // before the resize.
        fs::resize_file(dest, static_cast<std::uintmax_t>(*c.dest_size));
    }
    if (c.part) write_file(part_path(dest), *c.part);
    downloads_->free_space = [free = c.free](const fs::path&) { return free; };
    const catalog::File f{.name = "model.safetensors", .folder = "checkpoints", .url = hub_.url(c.path),
                          .size = c.catalog_size, .sha256 = c.sha256};
    auto dl = std::make_shared<Download>(Download{.key = "checkpoints/model.safetensors", .name = f.name,
                                                  .folder = f.folder, .total = f.size, .status = "downloading"});
    std::string error;
    try {
        // Bypasses the queue, so a failure arrives here as an exception instead of ending up in
        // the record.
        run(downloads_->_download(f, dest, dl, dl->key));
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.error);
    const auto gets = hub_.requests_for(c.path);
    std::vector<std::string> ranges;
    // Other methods are left out of the count, because the size may also be asked for with a HEAD
    // request.
    for (const auto& r : gets)
        if (r.method == "GET") ranges.push_back(r.header("Range").value_or(""));
    EXPECT_EQ(ranges.size(), c.gets);
    if (!c.ranges.empty()) {
        EXPECT_EQ(ranges, c.ranges);
    }
    for (const auto& r : gets) EXPECT_EQ(r.header("User-Agent"), "VelmoraStudio/1.0");
    if (c.error.empty()) {
        EXPECT_TRUE(dl->finished);
        EXPECT_EQ(dl->status, "done");
        EXPECT_EQ(dl->speed, 0);
        EXPECT_EQ(dl->total, c.total);
        // Rows with a present file skip this, since their destination is filler and never held the
        // body.
        if (c.downloaded) {
            EXPECT_EQ(testing::read_file(dest), body);
        }
    } else {
        EXPECT_FALSE(dl->finished);
    }
    if (c.part_left)
        EXPECT_EQ(fs::file_size(part_path(dest)), *c.part_left);
    else
        EXPECT_FALSE(fs::exists(part_path(dest)));
}

// The same bytes as the served body, so that rows can cut a genuine prefix from it or compute its
// digest. Rows that use # instead show that stale bytes are replaced.
const std::string BODY_TEXT = pattern_bytes(BODY);

// A present file counts as complete when it differs from the catalog size by less than two
// percent. For 1000000000 bytes the margin is 20000000: 980000001 is short by 19999999 and is
// kept, 980000000 is short by the full margin and is fetched. For 10 bytes the margin is 0.2, so
// one byte more is already too much. A catalog size of 0 never matches.
INSTANTIATE_TEST_SUITE_P(
    Downloads, FileDownload,
    ::testing::Values(
        FileCase{.name = "fresh", .ranges = {""}},
        FileCase{.name = "present_inside_two_percent", .catalog_size = 1000000000, .dest_size = 980000001,
                 .gets = 0, .total = 980000001, .downloaded = false},
        FileCase{.name = "just_outside_two_percent", .catalog_size = 1000000000, .dest_size = 980000000},
        FileCase{.name = "ten_bytes_exact_is_present", .catalog_size = 10, .dest_size = 10, .gets = 0, .total = 10,
                 .downloaded = false},
        FileCase{.name = "ten_bytes_off_by_one", .catalog_size = 10, .dest_size = 11},
        FileCase{.name = "size_zero_always_downloads", .catalog_size = 0, .dest_size = 1000},
        FileCase{.name = "size_zero_without_length", .catalog_size = 0,
                 .script = [](HubFile& f) { f.with_length = false; }, .total = 0},
        FileCase{.name = "resume_206", .part = BODY_TEXT.substr(0, 300), .ranges = {"bytes=300-"}},
        FileCase{.name = "resume_ignored_200", .part = std::string(300, '#'),
                 .script = [](HubFile& f) { f.ranges = false; }, .ranges = {"bytes=300-"}},
        FileCase{.name = "refused_range_equal_total", .part = BODY_TEXT, .ranges = {"bytes=1000-"}},
        FileCase{.name = "refused_range_total_from_head", .part = BODY_TEXT,
                 .script = [](HubFile& f) { f.total_on_416 = false; }, .ranges = {"bytes=1000-"}},
        FileCase{.name = "refused_range_other_total", .part = std::string(1200, '#'), .gets = 2,
                 .ranges = {"bytes=1200-", ""}},
        FileCase{.name = "refused_range_no_total", .part = std::string(1200, '#'),
                 .script = [](HubFile& f) { f.total_on_416 = false; f.with_length = false; }, .gets = 2,
                 .ranges = {"bytes=1200-", ""}},
        FileCase{.name = "refused_without_range", .script = [](HubFile& f) { f.status = 416; },
                 .error = "HTTP 416"},
        FileCase{.name = "hub_refusal_asks_for_licence", .script = [](HubFile& f) { f.status = 401; },
                 .path = "/huggingface/model.safetensors",
                 .error = "Доступ закрыт: примите лицензию на странице модели и укажите токен Hugging Face в "
                          "настройках"},
        FileCase{.name = "other_refusal_asks_for_token", .script = [](HubFile& f) { f.status = 403; },
                 .error = "Доступ закрыт (HTTP 403): нужен токен"},
        FileCase{.name = "not_found", .script = [](HubFile& f) { f.status = 404; }, .error = "HTTP 404"},
        FileCase{.name = "full_disk_before_request", .free = 999, .error =
                     "Недостаточно места на диске для «model.safetensors»: нужно 0.00 ГБ, свободно 0.00 ГБ",
                 .gets = 0},
        FileCase{.name = "full_disk_once_length_known", .catalog_size = 0, .free = 999,
                 .error = "Недостаточно места на диске для «model.safetensors»: нужно 0.00 ГБ, свободно 0.00 ГБ"},
        FileCase{.name = "partial_larger_than_catalog_size_passes_first_check", .part = std::string(1200, '#'),
                 .free = 1000, .gets = 2},
        FileCase{.name = "range_answer_not_where_asked", .part = BODY_TEXT.substr(0, 300),
                 .script = [](HubFile& f) { f.content_range = "bytes 0-999/1000"; }, .gets = 2,
                 .ranges = {"bytes=300-", ""}},
        FileCase{.name = "pin_matches", .sha256 = sha256_of_text(BODY_TEXT)},
        FileCase{.name = "pin_differs", .sha256 = std::string(64, '0'),
                 .error = "Файл повреждён: контрольная сумма SHA-256 не совпадает (model.safetensors)"},
        FileCase{.name = "present_file_with_wrong_pin_is_fetched", .catalog_size = 1000, .dest_size = 1000,
                 .sha256 = sha256_of_text(BODY_TEXT)}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velmora::downloads::test
