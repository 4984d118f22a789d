// The LoRA dataset store under <data folder>/lora_dataset. For now it only
// sets its folder up and reads the dataset record that an earlier run left
// there: the dataset routes are not built, so nothing changes or writes it.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <functional>

namespace velmora::lora {

class LoraDataset {
public:
    // Creates the folder and loads dataset.json when there is one: a JSON
    // object, kept as it is. A damaged file (not JSON, not an object,
    // unreadable) is logged and left untouched, and the store starts empty.
    // `broadcast` is the event channel's callback; the store publishes
    // nothing while nothing changes it.
    LoraDataset(const std::filesystem::path& data_dir, std::function<void(Json)> broadcast);

    // The record as loaded ({} without a usable file).
    const JsonObject& data() const { return data_; }

private:
    JsonObject data_;
};

}  // namespace velmora::lora
