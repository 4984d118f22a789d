// INTERIM model index, replaced by the model-index subsystem: it indexes no
// files yet, but announces each refresh as the real one does and keeps the
// revision and scanning state that caches of its answers are keyed on.
#pragma once

#include "app/interim/broadcast.hpp"
#include "core/json.hpp"
#include "model_paths/folders.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velmora::comfy {
class ComfyClient;
}

namespace velmora::model_index {

class ModelIndex {
public:
    // The engine model folders the index covers, in its order.
    static constexpr auto& FOLDERS = model_paths::FOLDERS;

    // The real index loads model_index.json, model_overrides.json and
    // lora_notes.json from the data folder here.
    ModelIndex(comfy::ComfyClient&, const std::filesystem::path& /*data_dir*/, app::BroadcastFn broadcast)
        : broadcast_(std::move(broadcast)) {}

    // Model key (engine folder, "/", file name) -> the file's record.
    std::map<std::string, JsonObject> items;
    // Raised at the end of every scan, override change and deletion.
    std::int64_t revision = 0;
    // True while a scan runs.
    bool scanning = false;

    // Rescans the engine's model folders (none here) and broadcasts
    // {"type": "models", "count": the number of items}.
    boost::asio::awaitable<void> refresh() {
        ++revision;
        if (broadcast_)
            broadcast_(JsonObject{{"type", "models"}, {"count", static_cast<std::int64_t>(items.size())}});
        co_return;
    }

private:
    app::BroadcastFn broadcast_;
};

// Where the ControlNet preprocessor pack keeps its model files, under the
// engine folder the folder map shows; none when the map shows none.
inline std::optional<std::filesystem::path> preprocessors_dir(const JsonObject& folders) {
    const auto root = model_paths::engine_root(&folders);
    if (!root) return std::nullopt;
    return *root / "custom_nodes" / "comfyui_controlnet_aux" / "ckpts";
}

}  // namespace velmora::model_index
