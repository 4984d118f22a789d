// The single-stream download with resume, the progress reports and the
// engine archive download with its check.
#include "comfy_manager/comfy_manager.hpp"
#include "comfy_manager/download_common.hpp"
#include "comfy_manager/errors.hpp"
#include "config/settings.hpp"

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/file_digest.hpp"
#include "core/log.hpp"
#include "core/py.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"
#include "net/task.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora::comfy_manager {
namespace fs = std::filesystem;
using namespace detail;

namespace {

const Logger log = get_logger("velmora.comfy_mgr");

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string step_prefix(int step, int total) {
    if (total <= 0) return "";
    return "Загружено " + std::to_string(step) + " из " + std::to_string(total) + " · ";
}

// After a parallel attempt the part file has its full length with holes:
// only the segments finished without a gap from the start are kept, so the
// single stream resumes after them.
void trim_to_contiguous(const fs::path& dest) {
    std::error_code ec;
    const fs::path part = part_path(dest);
    // No part file means there is nothing to trim, and the single stream starts from zero.
    if (!fs::is_regular_file(part, ec)) return;
    const std::uint64_t size = fs::file_size(part, ec);
    // Stays 0 when there is no usable record, which empties the part file: its length alone does
    // not tell which bytes were written.
    std::uint64_t keep = 0;
    // With segments 0, 1 and 3 recorded, the loop stops at the missing segment 2 and keeps 32 MiB;
    // segment 3 is given up.
    if (const auto done = read_resume_record(dest, size)) {
        while (done->count(keep / SEGMENT_BYTES) != 0 && keep < size) keep += SEGMENT_BYTES;
        // The last segment is usually shorter than SEGMENT_BYTES. A 40 MiB file with all three
        // segments done gives 48 MiB here, and without the cap resize_file would lengthen the
        // file.
        keep = std::min(keep, size);
    }
    fs::resize_file(part, keep, ec);
}

// An archive without a built-in checksum is never installed: the failure
// says what the user can do instead, in the language of the pages. The
// engine is not named in the advice, since the activity feed renames it.
std::string missing_checksum_text(const EngineSources& sources, const std::string& variant, bool english) {
    // A variant without an archive of its own gets the "nvidia" archive, and its pin.
    const std::string pin = "cmake -DCOMFY_SHA256_" +
                            py_upper(comfy_assets(sources).contains(variant) ? variant : "nvidia") +
                            "=<SHA-256>";
    if (english)
        return "No archive checksum is built in for the engine build “" + variant +
               "”. What to do: run an engine yourself and put its address in the comfy_url setting (or the "
               "VELMORA_COMFY_URL environment variable), or build Velmora Studio with the archive's "
               "checksum (" +
               pin + ")";
    return "Для сборки ComfyUI «" + variant +
           "» не задана контрольная сумма архива. Что делать: запустите движок сами и укажите его адрес в "
           "настройке comfy_url (или в переменной окружения VELMORA_COMFY_URL) либо соберите Velmora "
           "Studio с контрольной суммой архива (" +
           pin + ")";
}

}  // namespace

void ComfyManager::report_now(const std::string& label, std::uint64_t done, std::uint64_t total,
                              double smooth_speed) {
    // A speed that would round to 0.0 is stored as no speed, and the text below leaves it out by
    // the same limit.
    setup_speed_mbps = smooth_speed >= 0.05 ? std::optional<double>(py_round(smooth_speed, 1)) : std::nullopt;
    const double fraction = total != 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    std::optional<double> prog;
    // Each setup step takes an equal share of the bar: with setup_step 2, setup_total 4 and half
    // of the file loaded, the progress is (2 + 0.5) / 4 = 0.625. Without steps the file's own
    // fraction is used, and with an unknown size no progress value is given.
    if (setup_total > 0)
        prog = std::min(1.0, (setup_step + fraction) / setup_total);
    else if (total != 0)
        prog = fraction;
    std::string size;
    if (total >= 1073741824)
        size = fixed(fraction * 100, 0) + "% (" + fixed(done / 1073741824.0, 2) + "/" + fixed(total / 1073741824.0, 2) +
               " ГБ)";
    else if (total != 0)
        size = fixed(fraction * 100, 0) + "% (" + fixed(done / double(MIB), 0) + "/" + fixed(total / double(MIB), 0) +
               " МБ)";
    else
        size = fixed(done / double(MIB), 0) + " МБ";
    const std::string speed = smooth_speed >= 0.05 ? " · " + fixed(smooth_speed, 1) + " МБ/с" : "";
    set_state_now(EngineState::downloading,
                  step_prefix(setup_step, setup_total) + label + ": " + size + speed, prog);
}

boost::asio::awaitable<void> ComfyManager::_report_download_progress(const std::string& label, std::uint64_t done,
                                                                     std::uint64_t total, double smooth_speed) {
    report_now(label, done, total, smooth_speed);
    co_return;
}

// Asks for one byte to learn whether ranges work and how long the file is, then tries the parallel
// download if the file is big enough. When that is refused or fails, a single stream takes over
// and resumes from what the part file holds. Only cancellation skips this fallback.
boost::asio::awaitable<void> ComfyManager::_download_file(std::string url, fs::path dest, std::string label) {
    if (http == nullptr) throw ComfyManagerError("Нет HTTP-клиента для скачивания " + label);
    const fs::path part = part_path(dest), meta = meta_path(dest);
    fs::create_directories(dest.parent_path());

    bool parallel_failed = false;
    try {
        net::HttpRequest probe = download_request(url, connect_timeout, stall_timeout);
        probe.range = net::ByteRange{0, 0};
        net::HttpStream answer = co_await http->open(std::move(probe));
        std::uint64_t total = 0;
        std::string final_url;
        // Only a 206 proves that the server honours ranges. With any other status total stays 0
        // and the parallel attempt is passed over.
        if (answer.status() == 206) {
            total = content_range_total(answer.headers().get("Content-Range").value_or(""));
            final_url = answer.head().url;
            co_await answer.read_all();
        }
        if (total >= SEGMENT_BYTES) {
            // The flag outlives the try block. If the call below throws, it is still true when the
            // single stream decides whether the part file may have holes.
            parallel_failed = true;  // unless it ends with an answer
            const bool done = co_await _download_file_parallel(final_url, dest, label, total);
            parallel_failed = false;
            if (done) co_return;
        }
    } catch (...) {
        const auto error = std::current_exception();
        // A cancelled download must end here, not begin again as a single stream.
        if (net::is_cancellation(error)) throw;
        log.debug("[ComfyUI] Parallel probe skipped for " + label + " (" + describe_error(error) +
                  "); using single-stream");
    }

    // Single stream.
    std::error_code ec;
    // A record left by an earlier run is the same sign of holes as a failure just now. Without the
    // trim, the part file's full length would be taken as the resume offset.
    if (parallel_failed || fs::exists(meta, ec)) trim_to_contiguous(dest);
    // This follows the trim, which reads the record. Once the single stream writes to the part
    // file, the record no longer describes it.
    fs::remove(meta, ec);
    const std::uint64_t offset = fs::is_regular_file(part, ec) ? fs::file_size(part, ec) : 0;
    net::HttpRequest req = download_request(url, connect_timeout, stall_timeout);
    if (offset > 0) req.range = net::ByteRange{offset, std::nullopt};
    net::HttpStream answer = co_await http->open(std::move(req));
    const int status = answer.status();
    // The range cannot be satisfied; this counts as success only when the destination itself
    // already exists. Otherwise the check below reports the status as an error.
    if (status == 416 && fs::is_regular_file(dest, ec)) co_return;
    if (status != 200 && status != 206)
        throw ComfyManagerError("HTTP " + std::to_string(status) + " при скачивании " + label);
    // A 200 in reply to a range request carries the whole file from its first byte, so the part
    // file is then truncated and counting starts at zero.
    const bool append = status == 206 && offset > 0;
    if (append) {
        // Another range than the one asked for would corrupt the file.
        const auto range = parse_content_range(answer.headers().get("Content-Range").value_or(""));
        if (!range || range->start != offset)
            throw ComfyManagerError("Сервер прислал не тот диапазон при скачивании " + label);
    }
    std::uint64_t length = 0;
    if (const auto cl = answer.headers().get("Content-Length"); cl && !cl->empty()) {
        try {
            length = std::stoull(*cl);
        } catch (const std::exception&) {
        }
    }
    const std::uint64_t start = append ? offset : 0;
    // Content-Length covers only the body being sent: resuming at 100 with 900 bytes to come gives
    // a total of 1000.
    const std::uint64_t total = length + start;

    // The first report measures from the arrival of the headers.
    double last_time = Clock::monotonic(), smooth = 0.0;
    std::uint64_t last_count = start;
    bool reported = false;
    // The first call reports at once, later ones at most once a second. The lambda refers to
    // locals of this coroutine, which stay alive because the read is awaited in it.
    net::ProgressFn on_count = [&](std::uint64_t received) {
        const double now = Clock::monotonic();
        if (reported && now - last_time < 1.0) return;
        const std::uint64_t count = start + received;
        // The floor keeps a first call right after the headers from dividing by nearly zero.
        const double interval = std::max(now - last_time, 0.1);
        const double inst = double(count - last_count) / interval / double(MIB);
        // The first sample is taken as it is, later ones are blended in: a smooth value of 10 and
        // a new sample of 20 give 14.
        smooth = smooth <= 0 ? inst : 0.6 * smooth + 0.4 * inst;
        last_time = now;
        last_count = count;
        reported = true;
        report_now(label, count, total, smooth);
    };
    co_await answer.read_to_file(part, append ? net::FileMode::append : net::FileMode::truncate, std::move(on_count));
    setup_speed_mbps.reset();
    // The destination name appears only after the body was read without an exception; a read that
    // throws leaves the part file for the next call to resume.
    fs::rename(part, dest);
}

boost::asio::awaitable<void> ComfyManager::_download_release(std::string variant, fs::path dest) {
    const EngineAsset asset = comfy_asset(sources, variant);
    std::error_code ec;
    // This comes before the download, so no traffic is spent on an archive that could not be
    // checked. An archive already at the destination is removed too.
    if (asset.sha256.empty()) {
        fs::remove(dest, ec);
        throw ComfyManagerError(missing_checksum_text(sources, variant, settings.english()));
    }
    co_await _download_file(asset.url, dest, "Загрузка ComfyUI");
    const fs::path archive = dest;
    // Hashing a large archive would stall the loop, so it runs through run_blocking; `archive`
    // lives until the awaited call returns.
    const std::string digest = co_await net::run_blocking([&archive] { return sha256_file(archive); });
    if (digest != asset.sha256) {
        // The download has already been renamed to its final name, so a mismatching archive has to
        // be deleted explicitly.
        fs::remove(dest, ec);
        throw ComfyManagerError("Архив ComfyUI «" + variant + "» не совпал с контрольной суммой");
    }
}

}  // namespace velmora::comfy_manager
