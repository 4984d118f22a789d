// INTERIM model index, replaced by the model-index subsystem: it indexes no
// files yet (so no installed file serves a preset through it and no
// favourite is set), but announces each refresh as the real one does.
#pragma once

#include "app/interim/broadcast.hpp"
#include "core/json.hpp"
#include "workflows/registry/index_view.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace velmora::comfy {
class ComfyClient;
}

namespace velmora::model_index {

class ModelIndex : public workflows::ModelIndexView {
public:
    // The real index loads model_index.json, model_overrides.json and
    // lora_notes.json from the data folder here.
    ModelIndex(comfy::ComfyClient&, const std::filesystem::path& /*data_dir*/, app::BroadcastFn broadcast)
        : broadcast_(std::move(broadcast)) {}

    // Model key (engine folder, "/", file name) -> the file's record.
    std::map<std::string, JsonObject> items;

    // Rescans the engine's model folders (none here) and broadcasts
    // {"type": "models", "count": the number of items}.
    boost::asio::awaitable<void> refresh() {
        if (broadcast_)
            broadcast_(JsonObject{{"type", "models"}, {"count", static_cast<std::int64_t>(items.size())}});
        co_return;
    }

    std::vector<workflows::ModelInfo> files_for(const catalog::Preset&) const override { return {}; }
    std::vector<workflows::ModelInfo> parts() const override { return {}; }
    std::optional<std::string> get_favorite_part(std::string_view, std::string_view) const override {
        return std::nullopt;
    }

private:
    app::BroadcastFn broadcast_;
};

}  // namespace velmora::model_index
