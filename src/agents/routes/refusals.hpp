// The refusals of the agent routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::agents {

VELMORA_REFUSAL(AGENTS_ONLY_THIS_PC, 403, "Подключать агентов можно только на этом ПК");
VELMORA_REFUSAL(UNKNOWN_AGENT, 404, "Unknown agent");
VELMORA_REFUSAL(AGENT_CHANGE_FAILED, 500,
                "Не удалось изменить настройки агента: <the failure's text, e.g. Claude Code не найден>");

}  // namespace velmora::agents
