// POST /api/library/download-zip: the selected pictures as one stored ZIP,
// streamed file by file in pieces, so neither the archive nor a whole
// picture is ever held in memory.
#include "library/routes/routes_internal.hpp"

#include "core/text.hpp"
#include "library/routes/refusals.hpp"
#include "library/routes/zip_writer.hpp"
#include "net/http_error.hpp"
#include "net/loop.hpp"
#include "net/validate.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace velmora::library::detail {

namespace {

constexpr std::size_t READ_PIECE = 1u << 20;

struct ZipEntry {
    std::string name;
    std::filesystem::path file;
};

// The entries of the archive: one per cleaned id whose picture exists, in
// order, numbered by the id's position (skipped ids keep their number).
std::vector<ZipEntry> _build(Library& library, const std::vector<std::string>& ids) {
    std::vector<ZipEntry> entries;
    for (std::size_t n = 0; n < ids.size(); ++n) {
        const auto path = library.path(ids[n]);
        std::error_code ec;
        if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
        const std::string ext = path->extension().empty() ? ".png" : path->extension().string();
        char number[32];
        std::snprintf(number, sizeof number, "%02zu", n + 1);
        entries.push_back({number + std::string("_velmora_") + ids[n] + ext, *path});
    }
    return entries;
}

struct OpenFile {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
    std::uint64_t size = 0;
    std::uint64_t left = 0;
};

// Writes the archive to the client. A picture that vanished, changed size
// or cannot be read since the entries were listed ends the stream with a
// failure: the client gets a cut-off download, never a wrong one.
net::StreamProducer zip_producer(std::vector<ZipEntry> entries) {
    return [entries = std::move(entries)](net::StreamWriter& out) -> boost::asio::awaitable<void> {
        ZipWriter zip;
        for (const auto& entry : entries) {
            OpenFile f;
            co_await net::run_blocking([&] {
                f.file.reset(std::fopen(entry.file.c_str(), "rb"));
                struct stat st {};
                if (!f.file || fstat(fileno(f.file.get()), &st) != 0)
                    throw std::runtime_error("Cannot read " + entry.file.string());
                f.size = f.left = static_cast<std::uint64_t>(st.st_size);
                zip.begin_entry(entry.name, f.size, st.st_mtime);
            });
            for (bool done = false; !done;) {
                done = co_await net::run_blocking([&] {
                    std::string piece(std::min<std::uint64_t>(f.left, READ_PIECE), '\0');
                    if (std::fread(piece.data(), 1, piece.size(), f.file.get()) != piece.size())
                        throw std::runtime_error("Cannot read " + entry.file.string());
                    f.left -= piece.size();
                    zip.write(piece);
                    if (f.left > 0) return false;
                    if (std::fgetc(f.file.get()) != EOF)
                        throw std::runtime_error(entry.file.string() + " grew");
                    zip.end_entry();
                    return true;
                });
                if (std::string bytes = zip.take(); !bytes.empty()) co_await out.write(std::move(bytes));
            }
        }
        co_await net::run_blocking([&] { zip.finish(); });
        co_await out.write(zip.take());
    };
}

}  // namespace

RouteResult library_download_zip(net::Request& req, const LibraryRoutesDeps& deps) {
    net::Validator v(req);
    const JsonObject body = v.json_object();
    v.check();
    const auto* raw = body.if_contains("ids");
    if (!raw || !raw->is_array() || raw->get_array().empty()) throw net::HttpError(NO_ITEMS_SELECTED);
    std::vector<std::string> ids;
    for (const auto& value : raw->get_array()) {
        if (ids.size() == MAX_ZIP_ITEMS) break;
        if (!value.is_string()) continue;
        std::string id = py_strip(value.get_string());
        if (!id.empty()) ids.push_back(std::move(id));
    }
    if (ids.empty()) throw net::HttpError(NO_ITEMS_SELECTED);

    auto entries = co_await net::run_blocking([&] { return _build(deps.library, ids); });
    if (entries.empty()) throw net::HttpError(NO_FILES_FOUND);
    const std::string disposition =
        "attachment; filename=\"velmora-gallery-" + std::to_string(entries.size()) + ".zip\"";
    co_return net::Response::stream(zip_producer(std::move(entries)), "application/zip")
        .header("Content-Disposition", disposition);
}

}  // namespace velmora::library::detail
