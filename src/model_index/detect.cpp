// What each new or changed model file is: the detection script under the
// engine's own interpreter first, then the header readers of the server for
// every file the script did not report or reported with an error.
#include "model_index/model_index.hpp"

#include "comfy/client/client.hpp"
#include "comfy_manager/engine_paths.hpp"
#include "config/settings.hpp"
#include "core/is_file.hpp"
#include "core/text.hpp"
#include "model_header/model_header.hpp"
#include "model_index/detect_child.hpp"
#include "model_index/index_log.hpp"
#include "net/loop.hpp"
#include "pairing/pairing.hpp"

#include <boost/url/parse.hpp>

namespace velmora::model_index {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_ERROR_CHARS = 300;

bool engine_on_loopback(const std::string& base_url) {
    const auto parsed = boost::urls::parse_uri(base_url);
    if (!parsed) return false;
    return pairing::is_local(std::string(parsed->host_address()));
}

bool has_error(const JsonObject& r) {
    const auto* e = r.if_contains("error");
    return e && truthy(*e);
}

// The detection script: <program folder>/detect_worker/detect_worker.py, then
// <program folder>/detect_worker.py; the first when neither exists.
fs::path _detect_worker_path(const fs::path& app_dir) {
    const fs::path in_folder = app_dir / "detect_worker" / "detect_worker.py";
    const fs::path beside = app_dir / "detect_worker.py";
    if (is_file(in_folder) || !is_file(beside)) return in_folder;
    return beside;
}

}  // namespace

std::optional<JsonObject> ModelIndex::_fast_safetensors_detect(const std::string& path) {
    const auto lower = py_lower(path);
    if (ends_with(lower, ".gguf")) return model_header::inspect_gguf(path);
    if (ends_with(lower, ".ckpt"))
        return JsonObject{{"kind", "checkpoint"}, {"v", model_header::DETECT_VERSION}};
    if (ends_with(lower, ".safetensors") || ends_with(lower, ".sft")) {
        try {
            return model_header::inspect_safetensors(path);
        } catch (const model_header::HeaderFormatError& e) {
            // One crafted file must not fail every scan: it is recorded as
            // not analysable and detected again at the next scan.
            return JsonObject{{"v", model_header::DETECT_VERSION},
                              {"error", cp_prefix(e.what(), MAX_ERROR_CHARS)}};
        }
    }
    return std::nullopt;
}

boost::asio::awaitable<std::map<std::string, JsonObject>> ModelIndex::_detect(
    std::vector<std::string> paths) {
    std::map<std::string, JsonObject> result;
    try {
        // The engine's folder map names the interpreter the server runs, so
        // it is trusted only from an engine on this machine; a managed
        // engine's root comes from the settings.
        std::optional<fs::path> root;
        if (options_.managed_root) root = options_.managed_root();
        if (!root && engine_on_loopback(comfy.base_url())) {
            const auto folders = co_await comfy.folder_paths();
            root = model_paths::engine_root(folders.get());
        }
        const auto python = root ? comfy_manager::_comfy_python(*root) : std::nullopt;
        const auto script =
            _detect_worker_path(options_.app_dir.empty() ? config::APP_DIR() : options_.app_dir);
        if (root && python && is_file(script)) {
            DetectChildOptions child_options;
            child_options.limit = options_.detect_limit;
            auto run = co_await net::run_blocking(
                [&] { return run_detect_child(*python, script, *root, paths, child_options); });
            result = std::move(run.records);
            if (run.exit_code != 0)
                index_log().warning("Model detection exited with " + std::to_string(run.exit_code) + ": " +
                                    run.stderr_tail);
        } else if (root && python) {
            index_log().warning("detect_worker not found: using header fallback");
        } else {
            index_log().warning("ComfyUI's Python not found: using header fallback");
        }
    } catch (const std::exception& e) {
        index_log().error(std::string("Model detection failed: ") + e.what());
    }
    for (const auto& path : paths) {
        const auto it = result.find(path);
        if (it != result.end() && !has_error(it->second)) continue;
        auto record = co_await net::run_blocking([&path] { return _fast_safetensors_detect(path); });
        if (record && !record->empty()) result[path] = std::move(*record);
    }
    co_return result;
}

}  // namespace velmora::model_index
