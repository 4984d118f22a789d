/*
 * Makes the update manager on first demand from the stored settings and options, and answers
 * status requests from a fallback record until one exists.
 */
#include "updater/updater_slot.hpp"

namespace velmora::updater {

UpdaterSlot::UpdaterSlot(const config::Settings& settings, UpdateManagerOptions options)
    : settings_(settings), options_(std::move(options)) {}

UpdateManager& UpdaterSlot::ensure() {
    if (!manager_) manager_ = std::make_unique<UpdateManager>(settings_, options_);
    return *manager_;
}

JsonObject UpdaterSlot::status() const {
    return manager_ ? manager_->status() : UpdateManager::uninitialized_status(&settings_);
}

}  // namespace velmora::updater
