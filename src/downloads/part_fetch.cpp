/*
 * Continues a partial file over HTTP and moves it into place once its length and digest agree. The
 * body's chunks go to the PartWriter on the client's thread, while a ticker task on the loop reads
 * the writer's count into the record; the two tasks share a Progress. The ticker is stopped before
 * the writer is closed and before the record gets its final count, so a late report cannot
 * overwrite it.
 */
#include "downloads/downloads.hpp"

#include "core/clock.hpp"
#include "core/file_digest.hpp"
#include "downloads/http_fields.hpp"
#include "downloads/part_writer.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/timing.hpp"

#include <system_error>

namespace velmora::downloads {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable partial file counts as empty, which makes the transfer start from the
// first byte.
std::int64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The file's SHA-256 is the pinned one.
bool digest_matches(const fs::path& p, const std::optional<std::string>& sha256) {
    // Without a pinned digest the file is not read at all and passes.
    return !sha256 || sha256_file(p) == *sha256;
}

// A failed or cancelled body: what arrived is flushed to the partial file
// now, before a later transfer can open it again. At most one buffered
// chunk, so it is done in place (a cancelled coroutine cannot await).
void close_after_failure(PartWriter& writer) {
    try {
        writer.close();
    } catch (const std::system_error&) {
        // The transfer's own failure is the one reported.
    }
}

}  // namespace

// What the progress reports of one body share with its transfer; held by
// both, so a report that wakes after the transfer has ended finds it intact.
struct Downloads::Progress {
    std::shared_ptr<Download> dl;
    std::shared_ptr<PartWriter> writer;
    std::int64_t base = 0;  // bytes of the record before this body
    SpeedBaseline rate;
    bool stopped = false;
};

asio::awaitable<void> Downloads::_report_progress(std::shared_ptr<Progress> progress) {
    for (;;) {
        co_await net::sleep_for(PROGRESS_INTERVAL);
        // Tested right after the sleep, before the record is touched: cancelling the task alone
        // might come too late for a timer that has already fired.
        if (progress->stopped) co_return;
        Download& dl = *progress->dl;
        dl.done = progress->base + static_cast<std::int64_t>(progress->writer->written());
        const double now = Clock::monotonic();
        const double dt = now - progress->rate.time;
        // A wake-up slightly early updates the bytes but leaves the speed and the event to the
        // next round, so the baseline spans at least 0.4 s. From 10,000,000 to 14,000,000 bytes in
        // 0.5 s gives 8,000,000 bytes per second.
        if (dt < 0.4) continue;
        dl.speed = static_cast<std::int64_t>(static_cast<double>(dl.done - progress->rate.bytes) / dt);
        progress->rate = SpeedBaseline{now, dl.done};
        _publish();
    }
}

asio::awaitable<PartFetchResult> Downloads::_fetch_part(PartFetch p, SpeedBaseline& rate) {
    Download& dl = *p.dl;
    const fs::path part = part_path(p.dest);
    const fs::path folder = p.dest.parent_path();
    std::int64_t start = co_await net::run_blocking([&part] { return size_or_zero(part); });

    const auto make_request = [&](std::string method) {
        net::HttpRequest r;
        r.method = std::move(method);
        r.url = p.url;
        r.headers = p.headers;
        r.user_agent = std::string(USER_AGENT);
        r.follow_redirects = true;
        r.stall_timeout = stall_timeout;
        return r;
    };

    for (int attempt = 0; attempt < 2; ++attempt) {
        net::HttpRequest request = make_request("GET");
        if (start > 0) request.range = net::ByteRange{static_cast<std::uint64_t>(start), {}};
        // Held in an optional so that the answer can be dropped before a follow-up request is
        // made.
        std::optional<net::HttpStream> stream(co_await http_.open(std::move(request)));
        const int status = stream->status();

        if (status == 416 && start > 0 && attempt == 0) {
            // The partial file may already hold the whole file.
            std::int64_t remote = _parse_total_from_content_range(stream->headers().get("Content-Range"));
            stream.reset();
            if (remote <= 0) {
                const net::HttpResponse head = co_await http_.request(make_request("HEAD"));
                if (head.status < 400) {
                    const std::int64_t length = content_length(head.headers);
                    remote = length > 0 ? length : _parse_total_from_content_range(head.headers.get("Content-Range"));
                }
            }
            // With 5000 bytes held and a remote size of 5000, the file is complete and only needs
            // the digest test and the rename. The size is read again because time has passed since
            // the first look. In any other case the partial file is removed and the second attempt
            // fetches the whole file.
            const bool promoted = co_await net::run_blocking([&] {
                if (remote <= 0 || start != remote || size_or_zero(part) != remote || !digest_matches(part, p.sha256)) {
                    remove_quietly(part);
                    return false;
                }
                fs::rename(part, p.dest);
                return true;
            });
            // The record's byte counts were not touched on this path, so the caller sets them from
            // the size.
            if (promoted) co_return PartFetchResult{.size = remote, .promoted = true};
            start = 0;
            continue;
        }
        if (status != 200 && status != 206) throw DownloadRefused(p.refusal(status));
        // The server ignored the range and sends the whole file, so the held bytes must not be
        // appended to.
        if (status == 200) start = 0;
        if (status == 206 && content_range_start(stream->headers()) != start) {
            // Not the rest that was asked for: appending it would corrupt the file.
            if (start == 0 || attempt > 0) throw DownloadRefused(p.refusal(status));
            stream.reset();
            co_await net::run_blocking([&part] { remove_quietly(part); });
            start = 0;
            continue;
        }

        const std::int64_t length = content_length(stream->headers());
        const bool append = start > 0;
        // A cancel that arrived while the headers were awaited is not lost: the flag then comes
        // back already set.
        auto cancel_flag = _arm_cancel_flag(p.key);
        auto writer = co_await net::run_blocking([&] {
            if (length > 0) _ensure_disk_space(folder, length, p.label, free_space);
            return std::make_shared<PartWriter>(part, append, cancel_flag);
        });
        p.on_length(start, length);
        // The record starts at the bytes already held, and the baseline below with it, so they do
        // not count as speed.
        dl.done = p.done_base + start;
        if (p.fresh_baseline) rate = SpeedBaseline{Clock::monotonic(), dl.done};

        auto progress = std::make_shared<Progress>(
            Progress{.dl = p.dl, .writer = writer, .base = p.done_base + start, .rate = rate});
        net::Task ticker = net::Task::spawn(loop_, _report_progress(progress), "download-progress");
        // Each way out of the body runs this. Copying the rate back lets the next file of a
        // repository continue the measurement.
        const auto stop_ticker = [&] {
            progress->stopped = true;
            ticker.cancel();
            rate = progress->rate;
        };
        // The chunk callback owns a share of the writer, as it runs on the client's thread.
        net::ChunkFn on_chunk = [writer](std::string_view chunk) { writer->feed(chunk); };
        try {
            co_await stream->read_chunks(std::move(on_chunk));
        } catch (const DownloadCancelled&) {
            stop_ticker();
            // Left in the set, the key would make the next flag armed for it start out cancelled.
            _cancel.erase(p.key);
            close_after_failure(*writer);
            throw;
        } catch (...) {
            stop_ticker();
            close_after_failure(*writer);
            throw;
        }
        stop_ticker();
        co_await net::run_blocking([&writer] { writer->close(); });
        const std::int64_t file_done = start + static_cast<std::int64_t>(writer->written());
        dl.done = p.done_base + file_done;
        // With start 5000 and length 4000 the file must reach 9000 bytes. A shorter one fails but
        // stays as the partial file for a resume; a length of 0 means there is nothing to compare.
        if (length > 0 && file_done != start + length)
            throw std::runtime_error("Загрузка прервана: получено " + std::to_string(file_done) + " из " +
                                     std::to_string(start + length) + " байт (" + p.label + ")");
        co_await net::run_blocking([&] {
            if (!digest_matches(part, p.sha256)) {
                // A file with the wrong digest is dropped, or the next run would resume from the
                // same bad bytes.
                remove_quietly(part);
                throw std::runtime_error("Файл повреждён: контрольная сумма SHA-256 не совпадает (" + p.label + ")");
            }
            fs::rename(part, p.dest);
        });
        co_return PartFetchResult{.size = file_done, .promoted = false};
    }
    // Only a second refused range gets here, and a second attempt asks no range.
    throw DownloadRefused(p.refusal(416));
}

}  // namespace velmora::downloads
