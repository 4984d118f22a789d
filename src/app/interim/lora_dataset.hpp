// INTERIM LoRA dataset, replaced by the LoRA-dataset subsystem: no dataset
// route exists yet, so it creates and loads nothing.
#pragma once

#include "app/interim/broadcast.hpp"

#include <filesystem>

namespace velmora::lora {

class LoraDataset {
public:
    // The real store creates <data folder>/lora_dataset and loads its
    // dataset.json here.
    LoraDataset(const std::filesystem::path& /*data_dir*/, app::BroadcastFn) {}
};

}  // namespace velmora::lora
