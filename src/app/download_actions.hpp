// The download queue's actions as the route groups that fetch model files
// take them: queue files, and wait until keys are done.
#pragma once

#include "downloads/downloads.hpp"

#include <string>
#include <vector>

namespace velmora::app {

inline auto queue_add(downloads::Downloads& queue) {
    return [&queue](const std::vector<catalog::File>& files, const std::string& group) { queue.add(files, group); };
}

inline auto queue_wait_keys(downloads::Downloads& queue) {
    return [&queue](std::vector<std::string> keys) { return queue.wait_keys(std::move(keys)); };
}

}  // namespace velmora::app
