// Changing the live settings from a route: the patch is applied on the event
// loop and settings.json written from a copy on the worker pool. Saves run
// one at a time, so the file is written in the order the patches were applied.
#pragma once

#include "config/settings.hpp"
#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>

namespace velmora::config {

// A bad patch throws what apply_settings_patch throws, and nothing is written.
boost::asio::awaitable<void> save_settings_patch(Settings& settings, const JsonObject& patch);

}  // namespace velmora::config
