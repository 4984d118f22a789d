// The refusals of the pairing routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::pairing {

VELMORA_REFUSAL(WRONG_CODE, 403, "Неверный код");
VELMORA_REFUSAL(TOO_MANY_CODE_RENEWED, 429, "Слишком много попыток: код обновлён, подождите 60 с");
VELMORA_REFUSAL(TOO_MANY_WAIT, 429, "Слишком много попыток, подождите 60 с");

}  // namespace velmora::pairing
