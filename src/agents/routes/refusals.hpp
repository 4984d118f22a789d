// The refusals of the agent routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::agents {

inline constexpr net::Refusal AGENTS_ONLY_THIS_PC{403, "Подключать агентов можно только на этом ПК"};
inline constexpr net::Refusal UNKNOWN_AGENT{404, "Unknown agent"};
inline constexpr net::Refusal AGENT_CHANGE_FAILED{
    500, "Не удалось изменить настройки агента: <the failure's text, e.g. Claude Code не найден>"};

}  // namespace velmora::agents
