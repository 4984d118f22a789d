// INTERIM fast mode, replaced by the fast-mode subsystem: it plans and
// renders nothing yet; it holds the two prompt hooks the start-up replaces.
#pragma once

#include "app/interim/broadcast.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::comfy {
class ComfyClient;
}

namespace velmora::fast {

class FastAI {
public:
    // The real service reads `settings_file` (<data folder>/fast.json) here.
    FastAI(comfy::ComfyClient&, app::BroadcastFn, const std::filesystem::path& /*settings_file*/) {}

    // Text added to the negative and the positive prompt of every plan.
    std::function<std::string()> negative_extra = [] { return std::string(); };
    std::function<std::string()> positive_extra = [] { return std::string(); };
};

}  // namespace velmora::fast
