// The refusals of the fast-mode routes; those of fast mode itself are in
// fast/fast_ai.hpp.
#pragma once

#include "net/refusal.hpp"

namespace velmora::fast {

VELMORA_REFUSAL(REMOTE_ENGINE, 409, "Движок генерации запущен на другом компьютере — установите модели там");
VELMORA_REFUSAL(IMAGE_AND_MASK_REQUIRED, 400, "image and mask are required");
VELMORA_REFUSAL(BAD_RAW_IMAGE, 400, "bad raw image: <what is wrong with the raw sizes>");

}  // namespace velmora::fast
