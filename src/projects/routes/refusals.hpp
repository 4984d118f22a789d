// The refusals of the project routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::projects {

VELMORA_REFUSAL(NO_PROJECT, 404, "No such project");
VELMORA_REFUSAL(NO_PICTURE, 404, "No picture");
VELMORA_REFUSAL(NO_THUMBNAIL, 404, "No thumbnail");

}  // namespace velmora::projects
