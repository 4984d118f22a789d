// Large files in 16 MiB ranges over up to six connections at once. Each
// segment's bytes are written with pwrite on the HTTP client's thread, at
// the segment's own offset of a part file sized to the whole file first; the
// counters, the resume record and the progress ticker live on the loop.
#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/download_common.hpp"
#include "comfy_manager/errors.hpp"

#include "core/clock.hpp"
#include "net/async_sync.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"
#include "net/timing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <system_error>

namespace velmora::comfy_manager {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace detail;

namespace {

constexpr std::size_t SEGMENT_TASKS = 6;
constexpr int ATTEMPTS = 3;

struct Segment {
    // Both bounds are inclusive, as in an HTTP range, hence the + 1 in length(): 0 to 16777215 is
    // 16777216 bytes.
    std::uint64_t idx, start, end;
    std::uint64_t length() const { return end - start + 1; }
};

// Shared by the call, its segment tasks and its ticker; loop only.
struct Run {
    std::string url, label;
    fs::path dest;
    std::uint64_t total = 0;
    std::set<std::uint64_t> completed;
    std::deque<Segment> queue;
    // Includes segments finished in an earlier run and the bytes of attempts still running. It can
    // go down, since a failed attempt's bytes are taken back.
    std::int64_t done_bytes = 0;
    // Set by the first worker that gets a 200; the others then take no further segment.
    bool range_unsupported = false;
    // Held while a segment is marked and the record written, so an older list cannot replace a
    // newer one.
    net::AsyncMutex meta_lock;
    net::AsyncEvent stop_ticker;
    double prev_time = 0;
    std::int64_t prev_done = 0;
    double smooth_speed = 0;
};

// Creates or empties the part file and gives it its full length; a full disk
// fails here, before any request.
void preallocate(const fs::path& part, std::uint64_t total) {
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw fs::filesystem_error("cannot create file", part, std::error_code(errno, std::generic_category()));
    // posix_fallocate returns the error number and does not set errno, so rc is what the exception
    // below carries. It rejects a length of zero, which is therefore skipped.
    const int rc = total > 0 ? ::posix_fallocate(fd, 0, static_cast<off_t>(total)) : 0;
    ::close(fd);
    if (rc != 0) throw fs::filesystem_error("cannot reserve space", part, std::error_code(rc, std::generic_category()));
}

// Curl-thread side of one attempt: writes each piece inside the segment.
struct PieceWriter {
    // Owned by the writer once set and closed by its destructor, on success and on failure alike.
    int fd = -1;
    Segment seg;
    std::uint64_t seen = 0;  // bytes received, past the segment's end too
    ~PieceWriter() {
        if (fd >= 0) ::close(fd);
    }
    void write(std::string_view piece) {
        // Bytes past the segment's end are counted but not written, so a server that sends too
        // much cannot overwrite the next segment. With length 100, seen 90 and a piece of 30, ten
        // bytes are written and seen becomes 120, which the caller's length check rejects.
        const std::uint64_t room = seen < seg.length() ? seg.length() - seen : 0;
        std::string_view keep = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size())));
        std::uint64_t at = seg.start + seen;
        while (!keep.empty()) {
            // pwrite may store fewer bytes than asked for, so the loop continues with the
            // remainder at the advanced offset.
            const ssize_t n = ::pwrite(fd, keep.data(), keep.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write the part file");
            keep.remove_prefix(static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
        seen += piece.size();
    }
};

}  // namespace

// Returns true once the file stands at `dest`, and false when the server ignores ranges, with the
// part file and its record removed. On an exception both files stay, and the caller's single
// stream trims the part file to its gapless beginning.
boost::asio::awaitable<bool> ComfyManager::_download_file_parallel(const std::string& url, const fs::path& dest,
                                                                   const std::string& label, std::uint64_t total) {
    // Shared ownership keeps the state alive for as long as the ticker or a worker still holds it.
    const auto run = std::make_shared<Run>();
    run->url = url;
    run->label = label;
    run->dest = dest;
    run->total = total;
    const fs::path part = part_path(dest), meta = meta_path(dest);
    const std::uint64_t segments = (total + SEGMENT_BYTES - 1) / SEGMENT_BYTES;

    run->completed = co_await net::run_blocking([&dest, &part, total] {
        auto done = read_resume_record(dest, total).value_or(std::set<std::uint64_t>{});
        // Preallocating truncates the file, so it is done only when no finished segment would be
        // lost. The empty record written with it marks the full-length part file as one with
        // holes.
        if (done.empty()) {
            preallocate(part, total);
            write_resume_record(dest, total, done);
        }
        return done;
    });
    for (std::uint64_t idx = 0; idx < segments; ++idx) {
        const std::uint64_t start = idx * SEGMENT_BYTES;
        // The last segment ends with the file: for 40 MiB, segment 2 starts at 33554432 and ends
        // at 41943039, which is 8 MiB.
        const Segment seg{idx, start, std::min(total - 1, start + SEGMENT_BYTES - 1)};
        if (run->completed.count(idx) != 0)
            run->done_bytes += static_cast<std::int64_t>(seg.length());
        else
            run->queue.push_back(seg);
    }
    std::error_code ec;
    // An earlier run finished every segment but did not get to the rename, so no request is
    // needed.
    if (run->queue.empty()) {
        setup_speed_mbps.reset();
        fs::remove(meta, ec);
        fs::rename(part, dest);
        co_return true;
    }

    // Starting from the resumed bytes keeps them out of the first speed sample.
    run->prev_done = run->done_bytes;
    run->prev_time = Clock::monotonic();

    const auto ticker = [this](std::shared_ptr<Run> r) -> asio::awaitable<void> {
        for (;;) {
            try {
                // The time-out serves as the clock: a report follows every 800 ms of waiting,
                // while setting the event ends the ticker without waiting for the next one.
                co_await net::with_timeout(r->stop_ticker.wait(), std::chrono::milliseconds(800));
                co_return;
            } catch (const net::TimeoutError&) {
            }
            const double now = Clock::monotonic();
            const double dt = std::max(now - r->prev_time, 0.1);
            const std::int64_t cur = r->done_bytes;
            // A retry lowers done_bytes, which would otherwise show as a negative speed.
            const double inst = std::max(0.0, double(cur - r->prev_done) / dt / double(MIB));
            r->smooth_speed = r->smooth_speed <= 0 ? inst : 0.6 * r->smooth_speed + 0.4 * inst;
            r->prev_done = cur;
            r->prev_time = now;
            try {
                report_now(r->label, static_cast<std::uint64_t>(cur), r->total, r->smooth_speed);
            } catch (const std::exception&) {
                co_return;  // the download goes on without reports
            }
        }
    };

    const auto worker = [this](std::shared_ptr<Run> r) -> asio::awaitable<void> {
        while (!r->queue.empty() && !r->range_unsupported) {
            const Segment seg = r->queue.front();
            // No lock is needed: workers run on the loop, and there is no suspension between
            // looking at the front and removing it.
            r->queue.pop_front();
            std::exception_ptr last_err;
            for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
                std::uint64_t counted = 0;  // this attempt's bytes in done_bytes
                last_err = nullptr;
                try {
                    net::HttpRequest req = download_request(r->url, connect_timeout, stall_timeout);
                    req.range = net::ByteRange{seg.start, seg.end};
                    net::HttpStream answer = co_await http->open(std::move(req));
                    // The server is sending the whole file instead of the range. The segment stays
                    // undone, and the flag makes the call return false.
                    if (answer.status() == 200) {
                        r->range_unsupported = true;
                        co_return;
                    }
                    const std::string bounds = std::to_string(seg.start) + "-" + std::to_string(seg.end);
                    if (answer.status() != 206)
                        throw ComfyManagerError("HTTP " + std::to_string(answer.status()) + " for range " + bounds);
                    // Another range of the same length would land in the wrong place.
                    const auto got = parse_content_range(answer.headers().get("Content-Range").value_or(""));
                    if (!got || got->start != seg.start || got->end != seg.end || got->total != r->total)
                        throw ComfyManagerError("Wrong Content-Range for range " + bounds);
                    // The callback shares the writer, so the descriptor stays open as long as
                    // either of them holds it.
                    auto writer = std::make_shared<PieceWriter>();
                    writer->seg = seg;
                    // Opened without O_TRUNC, because other workers are filling the same file.
                    writer->fd = ::open(part_path(r->dest).c_str(), O_WRONLY | O_CLOEXEC);
                    if (writer->fd < 0)
                        throw std::system_error(errno, std::generic_category(), "cannot open the part file");
                    const std::uint64_t seen = co_await answer.read_chunks(
                        [writer](std::string_view piece) { writer->write(piece); },
                        [&counted, r](std::uint64_t received) {
                            // `received` is a running count, so only the growth is added: 1000
                            // followed by 1500 adds 500 the second time.
                            r->done_bytes += static_cast<std::int64_t>(received - counted);
                            counted = received;
                        });
                    // Adds whatever arrived after the last progress call, so that `counted` is
                    // exact if the attempt has to be undone.
                    r->done_bytes += static_cast<std::int64_t>(seen - counted);
                    counted = seen;
                    if (seen != seg.length())
                        throw ComfyManagerError("Short range read: got " + std::to_string(seen) + ", expected " +
                                                std::to_string(seg.length()));
                } catch (...) {
                    last_err = std::current_exception();
                    if (net::is_cancellation(last_err)) throw;
                }
                if (!last_err) break;
                // The next attempt fetches the segment from its start, so this attempt's bytes
                // must not be counted twice.
                r->done_bytes = std::max<std::int64_t>(0, r->done_bytes - static_cast<std::int64_t>(counted));
                // The pauses are 500 ms and then 1000 ms; after the third attempt the error is
                // passed on without waiting.
                if (attempt < ATTEMPTS - 1)
                    co_await net::sleep_for(std::chrono::milliseconds(500 * (attempt + 1)));
            }
            if (last_err) std::rethrow_exception(last_err);
            auto guard = co_await r->meta_lock.scoped_lock();
            r->completed.insert(seg.idx);
            // Copies are handed to the blocking call, because the shared state is to be touched
            // only on the loop.
            const std::set<std::uint64_t> done = r->completed;
            const fs::path d = r->dest;
            const std::uint64_t t = r->total;
            co_await net::run_blocking([&d, t, &done] { write_resume_record(d, t, done); });
        }
    };

    const auto ex = co_await asio::this_coro::executor;
    net::Task tick = net::Task::spawn(ex, ticker(run), "download-ticker");
    std::vector<asio::awaitable<void>> tasks;
    // With only two segments queued, two workers are made. They do not start until awaited, so the
    // queue keeps its size during this loop.
    for (std::size_t i = 0; i < std::min(SEGMENT_TASKS, run->queue.size()); ++i) tasks.push_back(worker(run));
    // Kept for later so that the ticker is stopped on failure as well as on success.
    std::exception_ptr error;
    try {
        co_await net::wait_all(std::move(tasks));
    } catch (...) {
        error = std::current_exception();
    }
    // The ticker ends before anything else happens, so no report follows the
    // end of the call; after a cancellation the wait for it must still run.
    run->stop_ticker.set();
    co_await asio::this_coro::reset_cancellation_state();
    try {
        co_await tick.join();
    } catch (const std::exception&) {
    }
    if (error) std::rethrow_exception(error);  // the files stay for a resume
    // The part file has its full length whatever was written, so if it stayed, the single stream
    // could take that length for its resume offset.
    if (run->range_unsupported) {
        fs::remove(meta, ec);
        fs::remove(part, ec);
        co_return false;
    }
    setup_speed_mbps.reset();
    fs::remove(meta, ec);
    fs::rename(part, dest);
    co_return true;
}

}  // namespace velmora::comfy_manager
