// The wording rule of every text that enters the activity feed: the engine's
// bracketed log tags go, its name becomes "Ядро генерации", and an
// out-of-memory failure gets a hint about video memory, once.
#pragma once

#include <string>
#include <string_view>

namespace velmora::launcher {

inline constexpr std::string_view ENGINE_NAME_RU = "Ядро генерации";
inline constexpr std::string_view VRAM_MARKER = "Недостаточно видеопамяти";
inline constexpr std::string_view OOM_HINT =
    "\nПодсказка: Недостаточно видеопамяти (VRAM). Попробуйте профиль «Экономия видеопамяти» или уменьшите "
    "разрешение.";

// Bytes that are not UTF-8 are first replaced by U+FFFD, so the result can
// always be written as JSON. Applying it to its own result changes nothing.
std::string sanitize_engine_text(std::string_view text);

}  // namespace velmora::launcher
