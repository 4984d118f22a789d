// The installation sequence: the portable engine when it is missing, then on
// every start the engine-side nodes and the starter models, as counted steps.
#include "comfy_manager/comfy_manager.hpp"

#include "comfy_manager/extract.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "net/loop.hpp"

namespace velmora::comfy_manager {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace {

const Logger log = get_logger("velmora.comfy_mgr");

// `step` counts finished steps: 1 of 3 gives "Загружено 1 из 3 · ". With nothing to count the
// prefix is empty and the message stands alone.
std::string step_prefix(int step, int total) {
    if (total <= 0) return "";
    return "Загружено " + std::to_string(step) + " из " + std::to_string(total) + " · ";
}

// "a/b.7z?x=1" gives "b.7z". Without a query the whole string is used, and without a slash rfind
// returns npos, which plus 1 wraps to 0 and keeps the full name.
std::string archive_name(const std::string& url) {
    const auto query = url.find_first_of("?#");
    const std::string path = url.substr(0, query);
    return path.substr(path.rfind('/') + 1);
}

// git -C <source> followed by `args`.
std::vector<std::string> git_args(const fs::path& source, std::initializer_list<std::string_view> args) {
    std::vector<std::string> out{"git", "-C", source.string()};
    for (const auto a : args) out.emplace_back(a);
    return out;
}

}  // namespace

asio::awaitable<void> ComfyManager::ensure_installed() {
    co_await init_gpu();
    const JsonObject cfg = co_await load_or_create_config();
    // Taken before anything is extracted, because both the step total and the choice of starter
    // models depend on the state at the start.
    const bool fresh_comfy = !is_installed();
    std::error_code ec;
    int missing_packs = 0;
    for (const NodePack& pack : REQUIRED_NODE_PACKS)
        if (!fs::is_regular_file(comfy_dir() / "ComfyUI" / "custom_nodes" / pack.name / ".velmora_installed", ec))
            ++missing_packs;
    const std::vector<StarterModel> starter_models = _missing_starter_models(fresh_comfy);
    setup_step = 0;
    // A fresh engine with two unmarked packs and three missing models gives 1 + 2 + 3 = 6 steps.
    // Packs that have a marker but get upgraded later are not part of this sum.
    setup_total = (fresh_comfy ? 1 : 0) + missing_packs + static_cast<int>(starter_models.size());
    setup_speed_mbps.reset();
    // The counters are live during a run only, however it ends.
    struct ResetCounters {
        ComfyManager& m;
        // The destructor also runs when an awaited step throws, so a failed run leaves no stale
        // counters behind.
        ~ResetCounters() {
            m.setup_step = 0;
            m.setup_total = 0;
            m.setup_speed_mbps.reset();
        }
    } reset_counters{*this};

    if (fresh_comfy) {
        const Json* variant_value = cfg.if_contains("variant");
        // A missing or non-string variant falls back to "nvidia".
        const std::string variant =
            variant_value && variant_value->is_string() ? std::string(variant_value->get_string()) : "nvidia";
        const std::string url = comfy_asset(sources, variant).url;
        log.info("[ComfyUI] Не найден в " + comfy_dir().string() + " — скачиваю " + std::string(COMFY_TAG) + " (" +
                 variant + ")...");
        _emit_event("setup", "Загрузка ComfyUI…");
        // Built once before the engine step is counted, so download, extraction and checkout all
        // show the same number of finished steps.
        const std::string prefix = step_prefix(setup_step, setup_total);
        co_await _set_state(EngineState::downloading, prefix + "Загрузка ComfyUI…", 0.0);
        const fs::path downloads = settings.data_dir() / "downloads";
        fs::create_directories(downloads);
        const fs::path archive = downloads / archive_name(url);
        co_await _download_release(variant, archive);

        log.info("[ComfyUI] Распаковка " + archive.filename().string() + " в " + comfy_dir().string() + "...");
        _emit_event("setup", "Распаковка ComfyUI…");
        co_await _set_state(EngineState::extracting, prefix + "Распаковка ComfyUI…", progress);
        const fs::path dest = comfy_dir();
        // The lambda may capture by reference because `archive` and `dest` live in the coroutine
        // frame, which stays suspended until the work is done.
        co_await net::run_blocking([&archive, &dest] { _extract_7z(archive, dest); });
        // Reached only after a successful extraction; if that throws, the archive stays on disk. A
        // failed removal is ignored through `ec`.
        fs::remove(archive, ec);

        const fs::path source = comfy_dir() / "ComfyUI";
        // Pinning to COMFY_COMMIT needs both git and a repository in the extracted tree. Without
        // either, the sources stay as unpacked.
        if (platform::find_program("git") && fs::is_directory(source / ".git", ec)) {
            co_await _set_state(EngineState::configuring, prefix + "Настройка ComfyUI…", progress);
            const std::vector<std::string> checkout = git_args(source, {"checkout", "--quiet", COMFY_COMMIT});
            const std::vector<std::string> fetch = git_args(source, {"fetch", "--quiet", "origin"});
            // The checkout is tried first without a fetch, which is enough when the commit is
            // already in the local repository; the fetch and second checkout run only after a
            // failure.
            const CommandResult first = co_await _run_cmd(checkout);
            if (first.first != 0) {
                co_await _run_cmd(fetch);
                co_await _run_cmd(checkout);
            }
        }
        _emit_event("setup", "ComfyUI установлен");
        if (setup_total > 0) ++setup_step;
    }

    // The cast avoids integer division: 1 of 4 steps gives 0.25 instead of 0. With a total of 0 no
    // fraction is computed, which also avoids dividing by zero.
    if (setup_total > 0)
        co_await _set_state(EngineState::configuring,
                            step_prefix(setup_step, setup_total) + "Настройка компонентов…",
                            std::min(1.0, static_cast<double>(setup_step) / setup_total));
    else
        co_await _set_state(EngineState::configuring, "Настройка компонентов…");
    co_await sync_velmora_nodes();
    // Uses the list computed before the installation, so the models handled here are the ones
    // counted in setup_total.
    co_await ensure_starter_models(starter_models);
}

}  // namespace velmora::comfy_manager
