// Installing the model files a preset lacks: one background task, one file
// after another, each resumed from its ".part" file, straight into the
// engine's own model folders.
#include "fast/engine_facts.hpp"
#include "fast/fast_ai.hpp"

#include "comfy/client/client.hpp"
#include "core/log.hpp"
#include "downloads/part_fetch.hpp"
#include "fast/events.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"

#include <algorithm>

namespace velmora::fast {

namespace {

namespace fs = std::filesystem;

const Logger& log() {
    static const Logger l = get_logger("velmora.fast");
    return l;
}

// Shortest time between two progress events of one transfer.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(500);

// A "Content-Length" made of decimal digits only (blanks around allowed); 0 otherwise.
std::int64_t content_length(const net::HttpHeaders& h) {
    // Returns 0 for a missing or malformed header, which callers treat as "length unknown". The
    // limit of 18 digits keeps the value within 64 bits, so stoll cannot overflow and throw.
    std::string v = h.get("Content-Length").value_or("");
    const auto first = v.find_first_not_of(" \t");
    const auto last = v.find_last_not_of(" \t");
    v = first == std::string::npos ? "" : v.substr(first, last - first + 1);
    if (v.empty() || v.size() > 18 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoll(v);
}

// Gives nullopt for a missing file, a directory or a file system error, without throwing, so
// callers can tell "no file" from an empty one.
std::optional<std::int64_t> size_of(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    const auto n = fs::file_size(p, ec);
    return ec ? std::nullopt : std::optional<std::int64_t>(std::int64_t(n));
}

std::string cut_short(std::int64_t done, std::int64_t expected, std::string_view name) {
    return "Загрузка прервана: получено " + std::to_string(done) + " из " + std::to_string(expected) +
           " байт (" + std::string(name) + ")";
}

}  // namespace

// Sends the whole list each time, not just the row that changed, so one event is enough to redraw
// the state.
void FastAI::_publish(bool final) {
    JsonArray list;
    for (const auto& d : downloads) list.push_back(d.to_json());
    broadcast(fast_download_event(std::move(list), final));
}

// A call made while an installation runs is dropped, even for another preset. This also protects
// `downloads`, which the running task holds references into.
void FastAI::install(std::string preset_id) {
    if (_dl_task.valid() && !_dl_task.done()) return;
    _dl_task = net::Task::spawn(loop, _install(std::move(preset_id)), "fast-install");
}

// Takes its list of lacking files from status(), fills `downloads` with one row for each, then
// fetches them in turn. An error in one file is stored in its row and the loop goes on; an error
// outside the loop ends the installation and is logged.
asio::awaitable<void> FastAI::_install(std::string preset_id) {
    std::optional<std::string> failure;
    try {
        const JsonObject st = co_await status();
        const JsonObject* entry = nullptr;
        for (const Json& p : st.at("presets").as_array())
            if (p.at("id").as_string() == preset_id) entry = &p.as_object();
        if (!entry) co_return;
        const auto folders = co_await comfy.folder_paths();
        std::vector<const ModelFile*> missing;
        for (const Json& row : entry->at("files").as_array())
            if (!row.at("installed").as_bool()) missing.push_back(find_file(row.at("key").as_string()));
        // All rows are added before the loop below takes references to them; a push_back during a
        // transfer could move the rows and leave `dl` dangling.
        downloads.clear();
        for (const ModelFile* f : missing) {
            Download d;
            d.key = f->key;
            d.name = f->name;
            d.total = f->size;
            downloads.push_back(std::move(d));
        }
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const ModelFile& f = *missing[i];
            Download& dl = downloads[i];
            const Json* kind = folders->if_contains(f.folder);
            const auto dirs = kind ? folder_dirs(*kind) : std::vector<std::string>{};
            if (dirs.empty()) {
                dl.error = "Не найдена папка «" + std::string(f.folder) + "»";
                dl.failure = downloads::FailureKind::other;
                continue;
            }
            // When the engine lists several directories for a kind of model, the first one is
            // used.
            const fs::path dest = fs::path(dirs.front()) / std::string(f.name);
            try {
                co_await net::run_blocking([dir = dest.parent_path()] { fs::create_directories(dir); });
                co_await _download(f, dest, dl);
            } catch (const std::exception& e) {
                dl.error = e.what();
                dl.failure = downloads::failure_kind(e);
            }
            if (dl.error) log().error("Download failed: " + dl.name + ": " + *dl.error);
            _publish(false);
        }
        // ComfyUI's object info names the model files its loaders accept, so it is asked for again
        // once new files may have arrived.
        comfy.clear_object_info();
        co_await comfy.object_info(true);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The panel waits for the final event, so it goes out whatever ended the
    // installation.
    if (failure) log().error("Fast model installation failed: " + *failure);
    _publish(true);
}

// Fetches into the ".part" file and renames it at the end, so the final name appears once the size
// has been checked. Failures are thrown for _install to record, and the partial file stays for the
// next run to resume, except where a 416 answer shows that it does not match.
asio::awaitable<void> FastAI::_download(const ModelFile& f, fs::path dest, Download& dl) {
    // A file of exactly the listed size counts as installed; any other size is fetched again.
    if (co_await net::run_blocking([&] { return size_of(dest); }) == f.size) {
        dl.done = dl.total = f.size;
        dl.finished = true;
        co_return;
    }
    // The partial file lies in the same directory as the target, so the rename does not have to
    // cross file systems.
    const fs::path part = fs::path(dest.string() + ".part");
    const fs::path dir = dest.parent_path();
    const std::string label(f.name);
    std::int64_t start = (co_await net::run_blocking([&] { return size_of(part); })).value_or(0);
    // `need` is captured by value because this lambda's parameter is gone by the time the returned
    // operation is awaited; the other captures live in the coroutine's frame.
    const auto ensure_space = [&](std::int64_t need) {
        return net::run_blocking(
            [&, need] { downloads::_ensure_disk_space(dir, need, label, options.free_space); });
    };
    // Only the bytes still lacking are required: 4895612 listed with 1000000 in the partial file
    // asks for 3895612.
    if (f.size > 0) co_await ensure_space(std::max<std::int64_t>(0, f.size - start));

    const auto request = [&](std::string method, std::int64_t from) {
        net::HttpRequest r;
        r.method = std::move(method);
        r.url = f.url(options.hub);
        r.follow_redirects = true;
        r.max_redirects = options.max_redirects;
        r.stall_timeout = options.stall_timeout;
        if (from > 0) r.range = net::ByteRange{std::uint64_t(from), std::nullopt};
        return r;
    };
    // The second round is reached only after a 416. It starts from 0, so a 416 there is not
    // handled again but thrown as a refusal.
    for (int attempt = 0; attempt < 2; ++attempt) {
        net::HttpStream stream = co_await http.open(request("GET", start));
        const int code = stream.status();
        // 416 means the range starts at or past the end, as it does when the partial file is
        // already complete. If the server's total equals its size, the file is renamed without a
        // transfer; otherwise it is deleted and fetched from the beginning.
        if (code == 416 && start > 0 && attempt == 0) {
            std::int64_t total =
                downloads::_parse_total_from_content_range(stream.headers().get("Content-Range"));
            if (total <= 0) {
                const net::HttpResponse head = co_await http.request(request("HEAD", 0));
                if (head.status < 400) {
                    total = content_length(head.headers);
                    if (total == 0)
                        total = downloads::_parse_total_from_content_range(head.headers.get("Content-Range"));
                }
            }
            const bool whole = co_await net::run_blocking([&] {
                if (total > 0 && total == start && size_of(part) == start) {
                    fs::rename(part, dest);
                    return true;
                }
                std::error_code ec;
                fs::remove(part, ec);
                return false;
            });
            if (whole) {
                dl.done = dl.total = total;
                dl.finished = true;
                co_return;
            }
            start = 0;
            continue;
        }
        if (code != 200 && code != 206) throw downloads::DownloadRefused("HTTP " + std::to_string(code));
        // A 200 answer carries the whole file although a range was requested, so the partial file
        // is overwritten; appending would duplicate its beginning.
        if (code == 200) start = 0;
        const std::int64_t length = content_length(stream.headers());
        if (length > 0) co_await ensure_space(length);
        // Content-Length covers only this response: resuming at 1000 with a length of 500 makes a
        // total of 1500.
        dl.total = length != 0 ? start + length : f.size;
        dl.done = start;
        auto last = std::chrono::steady_clock::time_point{};
        bool first = true;
        const std::int64_t base = start;
        // A connection that breaks off keeps what arrived; the count below
        // then names the transfer cut short.
        std::exception_ptr broken;
        try {
            const std::uint64_t got = co_await stream.read_to_file(
                part, start > 0 ? net::FileMode::append : net::FileMode::truncate,
                [&](std::uint64_t received) {
                    dl.done = base + std::int64_t(received);
                    const auto now = std::chrono::steady_clock::now();
                    // The first block is reported at once, so a resumed transfer shows its
                    // position without waiting for the interval.
                    if (first || now - last > PROGRESS_INTERVAL) {
                        first = false;
                        last = now;
                        _publish(false);
                    }
                });
            dl.done = start + std::int64_t(got);
        } catch (const net::HttpClientError& e) {
            // Cancellation passes straight through and is not turned into a message about a
            // transfer cut short.
            if (e.kind() == net::HttpClientError::Kind::cancelled) throw;
            broken = std::current_exception();
        }
        // Measured on disk, because the assignment after the read was skipped by the exception. It
        // is done here since co_await is not allowed inside a catch handler.
        if (broken) dl.done = (co_await net::run_blocking([&] { return size_of(part); })).value_or(0);
        // Without a length from the server the model set's size is the
        // measure, so a transfer cut short never becomes the model file.
        const std::int64_t expected = length > 0 ? start + length : f.size;
        if ((length > 0 || f.size > 0) && dl.done != expected)
            throw std::runtime_error(cut_short(dl.done, expected, f.name));
        // An error is still reported when the byte count is right. The complete partial file
        // remains, and the next run can settle it through the 416 branch.
        if (broken) std::rethrow_exception(broken);
        break;
    }
    co_await net::run_blocking([&] { fs::rename(part, dest); });
    dl.finished = true;
}

}  // namespace velmora::fast
