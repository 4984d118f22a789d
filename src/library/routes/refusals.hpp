// The refusals of the gallery routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::library {

// Also a generate request's, for a picture part that is no picture.
VELMORA_REFUSAL(NOT_AN_IMAGE, 415, "Not an image");
VELMORA_REFUSAL(NO_ITEMS_SELECTED, 400, "No items selected");
VELMORA_REFUSAL(NO_FILES_FOUND, 404, "No files found");

}  // namespace velmora::library
