// Where the server keeps its one update manager, which may come later than
// the routes that use it: start-up normally makes it, and when it did not,
// the first update route that needs one makes it (`ensure`, the server's
// _ensure_updater). The status (`status`, its _updater_status) and a settings
// change only look. Used on the event loop only; making the manager never
// suspends, so at most one exists.
#pragma once

#include "core/json.hpp"
#include "updater/update_manager.hpp"

#include <memory>

namespace velmora::config {
struct Settings;
}

namespace velmora::updater {

class UpdaterSlot {
public:
    // `settings` must outlive the slot; `options` are the manager's.
    explicit UpdaterSlot(const config::Settings& settings, UpdateManagerOptions options = {});
    UpdaterSlot(config::Settings&&, UpdateManagerOptions = {}) = delete;
    UpdaterSlot(const UpdaterSlot&) = delete;
    UpdaterSlot& operator=(const UpdaterSlot&) = delete;

    // The manager, made from the settings first when there is none.
    UpdateManager& ensure();
    // The manager, or null while none has been made.
    UpdateManager* get() const { return manager_.get(); }
    // Its status, or the record of a manager that knows nothing while none
    // exists; makes none.
    JsonObject status() const;

private:
    const config::Settings& settings_;
    UpdateManagerOptions options_;
    std::unique_ptr<UpdateManager> manager_;
};

}  // namespace velmora::updater
