/*
 * Builds the messages of two store errors that also carry their data.
 */
#include "shared/errors.hpp"

#include "shared/record.hpp"

namespace velmora::shared {

// The base is initialised before the member, so the message reads cur before it is moved.
StaleRevisionError::StaleRevisionError(Json cur)
    : std::runtime_error("stale rev: current=" + std::to_string(stored_rev(cur))), current(std::move(cur)) {}

MissingTilesError::MissingTilesError(std::vector<std::string> k)
    : std::runtime_error("missing tiles: " + std::to_string(k.size())), keys(std::move(k)) {}

}  // namespace velmora::shared
