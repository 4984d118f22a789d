// The refusals of the pairing routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::pairing {

inline constexpr net::Refusal WRONG_CODE{403, "Неверный код"};
inline constexpr net::Refusal TOO_MANY_CODE_RENEWED{429,
                                                    "Слишком много попыток: код обновлён, подождите 60 с"};
inline constexpr net::Refusal TOO_MANY_WAIT{429, "Слишком много попыток, подождите 60 с"};

}  // namespace velmora::pairing
