// One model file into its engine model folder, resumed from its partial file.
#include "downloads/downloads.hpp"

#include "core/file_digest.hpp"
#include "net/loop.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace velmora::downloads {

namespace fs = std::filesystem;

namespace {

// The hub's name as it stands in its host name: an address holding it gets
// the licence-and-token hint on a refusal.
constexpr std::string_view HUB_NAME = "huggingface";

std::string refusal_text(const catalog::File& f, int status) {
    if (status == 401 || status == 403) {
        if (f.url.find(HUB_NAME) != std::string::npos)
            return "Доступ закрыт: примите лицензию на странице модели и укажите токен Hugging Face в настройках";
        return "Доступ закрыт (HTTP " + std::to_string(status) + "): нужен токен";
    }
    return "HTTP " + std::to_string(status);
}

// The size of `dest` when it stands complete: within 2 % of the catalog's
// size (at least 1 byte) and, for a pinned file, with the pinned digest.
std::optional<std::int64_t> present_size(const fs::path& dest, const catalog::File& f) {
    if (f.size == 0) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(dest, ec)) return std::nullopt;
    const auto size = static_cast<std::int64_t>(fs::file_size(dest, ec));
    if (ec) return std::nullopt;
    const double tolerance = std::max(1.0, 0.02 * static_cast<double>(f.size));
    if (std::abs(static_cast<double>(size - f.size)) >= tolerance) return std::nullopt;
    if (f.sha256 && sha256_file(dest) != *f.sha256) return std::nullopt;
    return size;
}

void finish(Download& dl) {
    dl.finished = true;
    dl.status = "done";
    dl.speed = 0;
}

}  // namespace

asio::awaitable<void> Downloads::_download(catalog::File f, fs::path dest, std::shared_ptr<Download> dl,
                                           std::string key) {
    const fs::path folder = dest.parent_path();
    const fs::path part = part_path(dest);
    const std::int64_t size = f.size;
    const std::string label = f.name;
    const auto present = co_await net::run_blocking([&] { return present_size(dest, f); });
    if (present) {
        dl->done = dl->total = *present;
        finish(*dl);
        co_return;
    }
    co_await net::run_blocking([&] {
        std::error_code ec;
        const auto held = fs::file_size(part, ec);
        const std::int64_t start = ec ? 0 : static_cast<std::int64_t>(held);
        if (size > 0) _ensure_disk_space(folder, std::max<std::int64_t>(0, size - start), label, free_space);
    });

    PartFetch p{.url = f.url, .dest = dest, .label = f.name, .dl = dl, .key = key};
    if (const auto tok = token(f.url); tok && !tok->empty()) p.headers.emplace_back("Authorization", "Bearer " + *tok);
    p.refusal = [&f](int status) { return refusal_text(f, status); };
    p.on_length = [&dl, size](std::int64_t start, std::int64_t length) {
        dl->total = length != 0 ? start + length : size;
    };
    p.sha256 = f.sha256;
    SpeedBaseline rate;
    const PartFetchResult r = co_await _fetch_part(std::move(p), rate);
    if (r.promoted) dl->done = dl->total = r.size;
    finish(*dl);
}

}  // namespace velmora::downloads
